#pragma once

// Field codecs for JSON values carried inside records. In MessagePack a value
// is written as its counterpart (nil, boolean, the shortest integer form,
// float 64, str, array, map with its string keys in ascending byte order);
// on reading any MessagePack value with a JSON counterpart is accepted, while
// a bin, an extension value or a non-string map key is refused.

#include <optional>

#include <nlohmann/json.hpp>

#include "jsonio/reader.h"
#include "record/record.h"

namespace qor::protocol::context::outlets {

struct JsonValueCodec {
  static void write(msgpack::Writer& w, const nlohmann::json& v, const record::WriteOptions& o);
  static record::Status read(msgpack::Reader& r, nlohmann::json& out);
  static record::Json to_json(const nlohmann::json& v);
  static record::Status read_json(jsonio::Reader& r, nlohmann::json& out);
};

// An optional JSON value: nil (or a missing field) is absent.
struct OptionalJsonValueCodec {
  static void write(msgpack::Writer& w, const std::optional<nlohmann::json>& v, const record::WriteOptions& o);
  static record::Status read(msgpack::Reader& r, std::optional<nlohmann::json>& out);
  static record::Json to_json(const std::optional<nlohmann::json>& v);
  static record::Status read_json(jsonio::Reader& r, std::optional<nlohmann::json>& out);
};

}  // namespace qor::protocol::context::outlets
