// The JSON texts of ContextParams; its readers are the field table's.
#include "jcs/jcs.h"
#include "protocol/context_params/context_params.h"

namespace record {

using qor::protocol::context::params::ContextParams;

Status Codec<ContextParams>::read_json(jsonio::Reader& r, ContextParams& out) {
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind == jsonio::Kind::Null) {
    // Named as callers see it in their own texts.
    if (auto s = r.read_null(); !s) return s;
    return fail(invalid_type("null", struct_expecting(ContextParams::record_name)));
  }
  return read_record_json(r, out, ContextParams::record_name);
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
