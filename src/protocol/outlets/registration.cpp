#include "protocol/outlets/registration.h"

#include "jcs/jcs.h"

namespace qor::protocol::context::outlets::registration {

bool operator==(const OutletRegistration& a, const OutletRegistration& b) {
  auto schema_eq = [](const OutletSchema& x, const OutletSchema& y) {
    if (x.aggregate_schema.has_value() != y.aggregate_schema.has_value()) return false;
    return registry::json_values_equal(x.input_schema, y.input_schema) &&
           registry::json_values_equal(x.output_schema, y.output_schema) &&
           (!x.aggregate_schema || registry::json_values_equal(*x.aggregate_schema, *y.aggregate_schema));
  };
  return a.outlet_id == b.outlet_id && a.kind == b.kind && a.name == b.name && a.description == b.description &&
         schema_eq(a.schema, b.schema) && a.implementation_hash == b.implementation_hash &&
         a.test_vectors == b.test_vectors && a.operator_did == b.operator_did && a.cost == b.cost &&
         a.message_catalog == b.message_catalog && a.registered_at == b.registered_at &&
         a.signature == b.signature;
}

tl::expected<util::Bytes, std::string> to_canonical_json(const OutletRegistration& reg) {
  auto value = record::to_json_value(reg);
  if (!value) return tl::unexpected(value.error().message);
  return jcs::to_vec(*value);
}

}  // namespace qor::protocol::context::outlets::registration

namespace record {

namespace {

using qor::protocol::context::outlets::registration::OutletRegistration;

constexpr std::size_t FIELD_COUNT = 12;
constexpr std::string_view NAME = OutletRegistration::record_name;

// Fields that must be present: every one but the kind (defaults to Action),
// the cost (no cost in a map; its element is still required in an array) and
// the three trailing ones.
constexpr bool required_in_map(std::size_t i) { return i != 1 && i < 8; }
constexpr bool required_in_array(std::size_t i) { return i != 1 && i < 9; }

// The error of an array that ended after `n` elements, when it must.
Error short_array(std::size_t n) {
  std::size_t position = n;
  while (!required_in_array(position)) ++position;
  return invalid_length(position, struct_len_expecting(NAME, FIELD_COUNT));
}

template <class ReadOne>
Status read_at(OutletRegistration& out, std::size_t i, ReadOne&& read_one) {
  constexpr auto fields = OutletRegistration::fields();
  return detail::with_field(fields, i, [&](const auto& f) -> Status {
    using C = typename std::decay_t<decltype(f)>::codec;
    return read_one.template operator()<C>(out.*(f.member));
  });
}

Status first_missing(const std::array<bool, FIELD_COUNT>& seen) {
  static constexpr auto names = field_names<OutletRegistration>();
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    if (required_in_map(i) && !seen[i]) return fail(missing_field(names[i]));
  }
  return {};
}

}  // namespace

Status Codec<OutletRegistration>::read(msgpack::Reader& r, OutletRegistration& out) {
  static constexpr auto names = field_names<OutletRegistration>();
  auto reader = [&r]<class C>(auto& member) -> Status { return C::read(r, member); };
  auto fam = r.peek_family();
  if (!fam) return fail(fam.error());
  OutletRegistration v;  // defaults of the absent fields, kind Action included
  if (*fam == msgpack::Family::Map) {
    auto n = r.enter_map();
    if (!n) return fail(n.error());
    std::array<bool, FIELD_COUNT> seen{};
    for (std::uint32_t e = 0; e < *n; ++e) {
      auto idx = detail::read_field_key(r, names);
      if (!idx) return fail(idx.error());
      if (!*idx) {
        if (auto s = r.skip(); !s) return fail(s.error());
        continue;
      }
      std::size_t i = **idx;
      // Reported before the second value is looked at.
      if (seen[i]) return fail(duplicate_field(names[i]));
      seen[i] = true;
      if (auto s = read_at(v, i, reader); !s) return s;
    }
    r.leave();
    if (auto s = first_missing(seen); !s) return s;
  } else if (*fam == msgpack::Family::Array || *fam == msgpack::Family::Bin) {
    auto n = r.enter_array();
    if (!n) return fail(n.error());
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
      if (i >= *n) {
        if (required_in_array(i)) return fail(short_array(*n));
        continue;
      }
      if (auto s = read_at(v, i, reader); !s) return s;
    }
    if (*n > FIELD_COUNT) return fail(length_mismatch(FIELD_COUNT));
    r.leave();
  } else {
    return fail(type_error_here(r, struct_expecting(NAME)));
  }
  out = std::move(v);
  return {};
}

Status Codec<OutletRegistration>::read_json(jsonio::Reader& r, OutletRegistration& out) {
  static constexpr auto names = field_names<OutletRegistration>();
  auto reader = [&r]<class C>(auto& member) -> Status { return C::read_json(r, member); };
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  OutletRegistration v;
  if (*kind == jsonio::Kind::Object) {
    if (auto s = r.begin_object(); !s) return s;
    std::array<bool, FIELD_COUNT> seen{};
    while (true) {
      auto key = r.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      std::size_t i = FIELD_COUNT;
      for (std::size_t k = 0; k < FIELD_COUNT; ++k) {
        if (names[k] == **key) i = k;
      }
      if (i == FIELD_COUNT) {
        if (auto s = r.skip(); !s) return s;
        continue;
      }
      if (seen[i]) return fail(duplicate_field(names[i]));
      seen[i] = true;
      if (auto s = read_at(v, i, reader); !s) return s;
    }
    if (auto s = first_missing(seen); !s) return s;
  } else if (*kind == jsonio::Kind::Array) {
    if (auto s = r.begin_array(); !s) return s;
    std::size_t i = 0;
    for (; i < FIELD_COUNT; ++i) {
      auto more = r.next_element();
      if (!more) return fail(more.error());
      if (!*more) break;  // the closing "]" is consumed
      if (auto s = read_at(v, i, reader); !s) return s;
    }
    if (i < FIELD_COUNT) {
      if (i < 9) return fail(short_array(i));
    } else if (auto s = r.end_sequence(); !s) {
      return s;
    }
  } else {
    return fail(json_type_error(r, struct_expecting(NAME)));
  }
  out = std::move(v);
  return {};
}

}  // namespace record
