#include "protocol/provenance/provenance_codec.h"

#include <limits>

namespace qor::protocol::provenance {
namespace {

// The codec's own variant form, whose reader gives the usual variant errors.
struct MShared : record::Newtype<std::string, MShared> {};
struct MRegistry : record::Newtype<std::string, MRegistry> {};
struct MOutOfBand : record::Unit {};
struct MethodForm : std::variant<MShared, MRegistry, MOutOfBand> {
  using variant::variant;
};

}  // namespace
}  // namespace qor::protocol::provenance

template <>
struct record::EnumNames<qor::protocol::provenance::MethodForm> {
  static constexpr std::string_view name = "DiscoveryMethod";
  static constexpr std::array<std::string_view, 3> names{"SharedContext", "Registry", "OutOfBand"};
  // Older writers named the payload-free method "None".
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 1> aliases{{{"None", 2}}};
  static constexpr std::array<std::string_view, 4> expected{"SharedContext", "Registry", "None", "OutOfBand"};
};

namespace qor::protocol::provenance {
namespace {

MethodForm to_form(const DiscoveryMethod& m) {
  if (auto* s = std::get_if<SharedContext>(&m)) return MShared{{s->text}};
  if (auto* r = std::get_if<Registry>(&m)) return MRegistry{{r->text}};
  return MOutOfBand{};
}

DiscoveryMethod from_form(const MethodForm& f) {
  if (auto* s = std::get_if<MShared>(&f)) return SharedContext{s->value};
  if (auto* r = std::get_if<MRegistry>(&f)) return Registry{r->value};
  return OutOfBand{};
}

}  // namespace

std::optional<Amount> parse_canonical_amount(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  Amount v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<Amount>(c - '0');
    if (v > (std::numeric_limits<Amount>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

void OptionalAmountCodec::write(msgpack::Writer& w, const Value& v, const record::WriteOptions&) {
  if (v) {
    w.uint(*v);
  } else {
    w.nil();
  }
}

record::Status OptionalAmountCodec::read(msgpack::Reader& r, Value& out) {
  auto f = r.peek_family();
  if (!f) return record::fail(f.error());
  if (*f == msgpack::Family::Nil) {
    (void)r.read_nil();
    out.reset();
    return {};
  }
  if (*f != msgpack::Family::UInt) return record::fail(record::type_error_here(r, "an Amount (unsigned integer)"));
  auto v = r.read_integer();
  if (!v) return record::fail(v.error());
  out = v->u;
  return {};
}

record::Status OptionalAmountCodec::read_json(jsonio::Reader& r, Value& out) {
  constexpr std::string_view EXPECTING = "an Amount (canonical decimal string)";
  auto k = r.peek();
  if (!k) return record::fail(k.error());
  if (*k == jsonio::Kind::Null) {
    (void)r.read_null();
    out.reset();
    return {};
  }
  if (*k != jsonio::Kind::String) return record::fail(record::json_type_error(r, EXPECTING));
  auto text = r.read_string();
  if (!text) return record::fail(text.error());
  auto v = parse_canonical_amount(*text);
  if (!v) return record::fail(record::invalid_value("string \"" + *text + "\"", EXPECTING));
  out = *v;
  return {};
}

record::Json OptionalAmountCodec::to_json(const Value& v) {
  return v ? record::Json(std::to_string(*v)) : record::Json(nullptr);
}

}  // namespace qor::protocol::provenance

namespace record {

using qor::protocol::provenance::from_form;
using qor::protocol::provenance::MethodForm;
using qor::protocol::provenance::to_form;

void Codec<qor::protocol::provenance::DiscoveryMethod>::write(msgpack::Writer& w, const T& v,
                                                              const WriteOptions& o) {
  Codec<MethodForm>::write(w, to_form(v), o);
}

Status Codec<qor::protocol::provenance::DiscoveryMethod>::read(msgpack::Reader& r, T& out) {
  MethodForm f;
  if (auto s = Codec<MethodForm>::read(r, f); !s) return s;
  out = from_form(f);
  return {};
}

Status Codec<qor::protocol::provenance::DiscoveryMethod>::read_json(jsonio::Reader& r, T& out) {
  MethodForm f;
  if (auto s = Codec<MethodForm>::read_json(r, f); !s) return s;
  out = from_form(f);
  return {};
}

Json Codec<qor::protocol::provenance::DiscoveryMethod>::to_json(const T& v) {
  return Codec<MethodForm>::to_json(to_form(v));
}

}  // namespace record
