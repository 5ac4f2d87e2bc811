// The JSON reader of ContextParams (an object by field name or an array of
// 10 to 26 values) and the JSON texts written from it.
#include "jcs/jcs.h"
#include "protocol/context_params/context_params.h"
#include "protocol/context_params/field_rules.h"

namespace record {

using qor::protocol::context::params::ContextParams;
using qor::protocol::context::params::CONTEXT_PARAMS_REQUIRED_POSITIONS;
using namespace qor::protocol::context::params::detail;

Status Codec<ContextParams>::read_json(jsonio::Reader& r, ContextParams& out) {
  auto reader = [&r]<class C>(auto& member) -> Status { return C::read_json(r, member); };
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  ContextParams v;  // what every field left out holds
  if (*kind == jsonio::Kind::Object) {
    if (auto s = r.begin_object(); !s) return s;
    std::array<bool, FIELD_COUNT> seen{};
    while (true) {
      auto key = r.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      std::size_t i = FIELD_COUNT;
      for (std::size_t k = 0; k < FIELD_COUNT; ++k) {
        if (FIELD_NAMES[k] == **key) i = k;
      }
      if (i == FIELD_COUNT) {
        if (auto s = r.skip(); !s) return s;
        continue;
      }
      if (seen[i]) return fail(duplicate_field(FIELD_NAMES[i]));
      seen[i] = true;
      if (auto s = read_field(v, i, reader); !s) return s;
    }
    if (auto s = first_missing(seen); !s) return s;
  } else if (*kind == jsonio::Kind::Array) {
    if (auto s = r.begin_array(); !s) return s;
    std::size_t i = 0;
    for (; i < FIELD_COUNT; ++i) {
      auto more = r.next_element();
      if (!more) return fail(more.error());
      if (!*more) break;  // the closing "]" is consumed
      if (auto s = read_field(v, i, reader); !s) return s;
    }
    if (i < CONTEXT_PARAMS_REQUIRED_POSITIONS) return fail(short_array(i));
    if (i == FIELD_COUNT) {
      if (auto s = r.end_sequence(); !s) return s;
    }
  } else if (*kind == jsonio::Kind::Null) {
    // Named as callers see it in their own texts.
    if (auto s = r.read_null(); !s) return s;
    return fail(invalid_type("null", struct_expecting(ContextParams::record_name)));
  } else {
    return fail(json_type_error(r, struct_expecting(ContextParams::record_name)));
  }
  out = std::move(v);
  return {};
}

}  // namespace record

namespace qor::protocol::context::params {

tl::expected<std::string, std::string> to_json_text(const ContextParams& params) {
  auto text = record::to_json_string(params);
  if (!text) return tl::unexpected(text.error().message);
  return std::move(*text);
}

tl::expected<ContextParams, std::string> from_json_text(std::string_view text) {
  auto params = record::from_json<ContextParams>(text);
  if (!params) return tl::unexpected(params.error().message);
  return std::move(*params);
}

tl::expected<util::Bytes, std::string> to_canonical_json(const ContextParams& params) {
  auto value = record::to_json_value(params);
  if (!value) return tl::unexpected(value.error().message);
  return jcs::to_vec(*value);
}

}  // namespace qor::protocol::context::params
