#include "protocol/outlets/outlet_schema.h"

namespace qor::protocol::context::outlets::registry {

std::string to_debug_string(const OutletSchema& schema) {
  auto text = [](const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  std::string out = "OutletSchema { input_schema: " + text(schema.input_schema) +
                    ", output_schema: " + text(schema.output_schema) + ", aggregate_schema: ";
  out += schema.aggregate_schema ? "Some(" + text(*schema.aggregate_schema) + ")" : std::string("None");
  out += " }";
  return out;
}

}  // namespace qor::protocol::context::outlets::registry

namespace record {

Status Codec<qor::protocol::context::outlets::registry::OutletSchema>::read(msgpack::Reader& r, OutletSchema& out) {
  auto family = r.peek_family();
  if (!family) return fail(family.error());
  if (*family != msgpack::Family::Bin) return read_record(r, out, OutletSchema::record_name);
  auto bytes = r.read_bin();
  if (!bytes) return fail(bytes.error());
  constexpr std::size_t FIELDS = 3;
  if (bytes->size() < 2) {
    return fail(invalid_length(bytes->size(), struct_len_expecting(OutletSchema::record_name, FIELDS)));
  }
  if (bytes->size() > 2) {
    return fail(invalid_type(msgpack::describe_unsigned((*bytes)[2]), "option"));
  }
  out.input_schema = static_cast<std::uint64_t>((*bytes)[0]);
  out.output_schema = static_cast<std::uint64_t>((*bytes)[1]);
  out.aggregate_schema.reset();
  return {};
}

}  // namespace record
