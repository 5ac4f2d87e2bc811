#include "protocol/trust/threshold.h"
#include "record/record.h"

#include <algorithm>

namespace record {

using qor::protocol::trust::ThresholdRequirement;
using qor::protocol::trust::ThresholdRequirementRaw;

namespace {

constexpr std::string_view FIELDS_THRESHOLD_CODEC[] = {"required_count",         "total_attestors",
                                       "independence_threshold", "shared_context_penalty",
                                       "shared_context_penalty_cap", "mutual_endorsement_penalty"};

Status read_real(msgpack::Reader& r, double& out) {
  auto family = r.peek_family();
  if (!family) return fail(family.error());
  if (*family == msgpack::Family::UInt || *family == msgpack::Family::SInt) {
    auto v = r.read_integer();
    if (!v) return fail(v.error());
    out = v->negative ? static_cast<double>(v->i) : static_cast<double>(v->u);
    return {};
  }
  return Codec<double>::read(r, out);
}

Status read_field_threshold_codec(msgpack::Reader& r, std::size_t i, ThresholdRequirementRaw& raw) {
  switch (i) {
    case 0: return Codec<std::uint32_t>::read(r, raw.required_count);
    case 1: return Codec<std::uint32_t>::read(r, raw.total_attestors);
    case 2: return read_real(r, raw.independence_threshold);
    case 3: return read_real(r, raw.shared_context_penalty);
    case 4: return read_real(r, raw.shared_context_penalty_cap);
    default: return read_real(r, raw.mutual_endorsement_penalty);
  }
}

Status read_raw(msgpack::Reader& r, ThresholdRequirementRaw& raw) {
  constexpr std::string_view NAME = "ThresholdRequirementRaw";
  raw = ThresholdRequirementRaw{};
  auto family = r.peek_family();
  if (!family) return fail(family.error());
  if (*family == msgpack::Family::Map) {
    auto n = r.enter_map();
    if (!n) return fail(n.error());
    bool seen[6] = {};
    for (std::uint32_t e = 0; e < *n; ++e) {
      auto idx = detail::read_field_key(r, FIELDS_THRESHOLD_CODEC);
      if (!idx) return fail(idx.error());
      if (!*idx) {
        if (auto s = r.skip(); !s) return fail(s.error());
        continue;
      }
      if (seen[**idx]) return fail(duplicate_field(FIELDS_THRESHOLD_CODEC[**idx]));
      seen[**idx] = true;
      if (auto s = read_field_threshold_codec(r, **idx, raw); !s) return s;
    }
    r.leave();
    for (std::size_t i = 0; i < 3; ++i)
      if (!seen[i]) return fail(missing_field(FIELDS_THRESHOLD_CODEC[i]));
    return {};
  }
  if (*family == msgpack::Family::Array) {
    auto n = r.enter_array();
    if (!n) return fail(n.error());
    if (*n < 3) return fail(invalid_length(*n, struct_len_expecting(NAME, 6)));
    for (std::size_t i = 0; i < std::min<std::size_t>(*n, 6); ++i)
      if (auto s = read_field_threshold_codec(r, i, raw); !s) return s;
    if (*n > 6) return fail(length_mismatch(6));
    r.leave();
    return {};
  }
  return fail(type_error_here(r, struct_expecting(NAME)));
}

Status read_real_json(jsonio::Reader& r, double& out) {
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind != jsonio::Kind::Number) return fail(json_type_error(r, "f64"));
  auto n = r.read_number();
  if (!n) return fail(n.error());
  out = n->as_double();
  return {};
}

Status read_field_json_threshold_codec(jsonio::Reader& r, std::size_t i, ThresholdRequirementRaw& raw) {
  switch (i) {
    case 0: return Codec<std::uint32_t>::read_json(r, raw.required_count);
    case 1: return Codec<std::uint32_t>::read_json(r, raw.total_attestors);
    case 2: return read_real_json(r, raw.independence_threshold);
    case 3: return read_real_json(r, raw.shared_context_penalty);
    case 4: return read_real_json(r, raw.shared_context_penalty_cap);
    default: return read_real_json(r, raw.mutual_endorsement_penalty);
  }
}

Status read_raw_json(jsonio::Reader& r, ThresholdRequirementRaw& raw) {
  constexpr std::string_view NAME = "ThresholdRequirementRaw";
  raw = ThresholdRequirementRaw{};
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind == jsonio::Kind::Object) {
    if (auto s = r.begin_object(); !s) return fail(s.error());
    bool seen[6] = {};
    while (true) {
      auto key = r.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      const auto* it = std::find(std::begin(FIELDS_THRESHOLD_CODEC), std::end(FIELDS_THRESHOLD_CODEC), **key);
      if (it == std::end(FIELDS_THRESHOLD_CODEC)) {
        if (auto s = r.skip(); !s) return fail(s.error());
        continue;
      }
      const std::size_t i = static_cast<std::size_t>(it - std::begin(FIELDS_THRESHOLD_CODEC));
      if (seen[i]) return fail(duplicate_field(FIELDS_THRESHOLD_CODEC[i]));
      seen[i] = true;
      if (auto s = read_field_json_threshold_codec(r, i, raw); !s) return s;
    }
    for (std::size_t i = 0; i < 3; ++i)
      if (!seen[i]) return fail(missing_field(FIELDS_THRESHOLD_CODEC[i]));
    return {};
  }
  if (*kind == jsonio::Kind::Array) {
    if (auto s = r.begin_array(); !s) return fail(s.error());
    for (std::size_t i = 0; i < 6; ++i) {
      auto more = r.next_element();
      if (!more) return fail(more.error());
      if (!*more) {
        if (i < 3) return fail(invalid_length(i, struct_len_expecting(NAME, 6)));
        return {};  // missing penalties take their defaults
      }
      if (auto s = read_field_json_threshold_codec(r, i, raw); !s) return s;
    }
    if (auto s = r.end_sequence(); !s) return fail(s.error());
    return {};
  }
  return fail(json_type_error(r, struct_expecting(NAME)));
}

}  // namespace

Status Codec<ThresholdRequirement>::read_json(jsonio::Reader& r, ThresholdRequirement& out) {
  ThresholdRequirementRaw raw;
  if (auto s = read_raw_json(r, raw); !s) return s;
  auto req = ThresholdRequirement::try_from(raw);
  if (!req) return fail(custom(req.error()));
  out = *req;
  return {};
}

void Codec<ThresholdRequirement>::write(msgpack::Writer& w, const ThresholdRequirement& v, const WriteOptions& o) {
  const bool named = o.form == Form::Named;
  named ? w.map_header(6) : w.array_header(6);
  auto key = [&](std::size_t i) {
    if (named) w.str(FIELDS_THRESHOLD_CODEC[i]);
  };
  key(0), w.uint(v.required_count);
  key(1), w.uint(v.total_attestors);
  key(2), w.f64(v.independence_threshold);
  key(3), w.f64(v.shared_context_penalty);
  key(4), w.f64(v.shared_context_penalty_cap);
  key(5), w.f64(v.mutual_endorsement_penalty);
}

Status Codec<ThresholdRequirement>::read(msgpack::Reader& r, ThresholdRequirement& out) {
  ThresholdRequirementRaw raw;
  if (auto s = read_raw(r, raw); !s) return s;
  auto req = ThresholdRequirement::try_from(raw);
  if (!req) return fail(custom(req.error()));
  out = *req;
  return {};
}

Json Codec<ThresholdRequirement>::to_json(const ThresholdRequirement& v) {
  Json j = Json::object();
  j["required_count"] = v.required_count;
  j["total_attestors"] = v.total_attestors;
  j["independence_threshold"] = v.independence_threshold;
  j["shared_context_penalty"] = v.shared_context_penalty;
  j["shared_context_penalty_cap"] = v.shared_context_penalty_cap;
  j["mutual_endorsement_penalty"] = v.mutual_endorsement_penalty;
  return j;
}

}  // namespace record
