#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "protocol/outlets/schema/json_value_codec.h"
#include "record/record.h"

namespace qor::protocol::context::outlets::registry {

// The JSON Schemas an outlet declares. Any JSON value is accepted in each
// field; the checks in protocol/outlets/schema.h are applied by callers.
struct OutletSchema {
  nlohmann::json input_schema;
  nlohmann::json output_schema;
  std::optional<nlohmann::json> aggregate_schema;  // carried, never checked here

  static constexpr std::string_view record_name = "OutletSchema";
  static constexpr auto fields() {
    return std::tuple{
        record::field("input_schema", &OutletSchema::input_schema, JsonValueCodec{}),
        record::field("output_schema", &OutletSchema::output_schema, JsonValueCodec{}),
        // Left out entirely, in both forms, when absent.
        record::field("aggregate_schema", &OutletSchema::aggregate_schema, OptionalJsonValueCodec{},
                      record::SKIP_IF_ABSENT),
    };
  }
};

// "OutletSchema { input_schema: ..., output_schema: ..., aggregate_schema: None }"
std::string to_debug_string(const OutletSchema& schema);

}  // namespace qor::protocol::context::outlets::registry

namespace record {

// The record's own codec: the field table, except that a bin in the record's
// place is read as the array of its bytes, where no byte can stand for the
// optional third field.
template <>
struct Codec<qor::protocol::context::outlets::registry::OutletSchema> {
  using OutletSchema = qor::protocol::context::outlets::registry::OutletSchema;
  static void write(msgpack::Writer& w, const OutletSchema& v, const WriteOptions& o) { write_record(w, v, o); }
  static Status read(msgpack::Reader& r, OutletSchema& out);
  static Json to_json(const OutletSchema& v) { return record_to_json(v); }
  static Status read_json(jsonio::Reader& r, OutletSchema& out) {
    return read_record_json(r, out, OutletSchema::record_name);
  }
};

}  // namespace record
