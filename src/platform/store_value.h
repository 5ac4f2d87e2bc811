#pragma once
// The versioned envelope every typed record is written in, and the check on
// identifiers placed into storage keys.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "record/record.h"

namespace qor::platform {

constexpr std::uint16_t STORED_VALUE_VERSION = 2;

class StoreValueError {
 public:
  enum class Kind { Serialization, Deserialization, IncompatibleVersion, InvalidKeyComponent };

  static StoreValueError serialization(std::string m) { return {Kind::Serialization, std::move(m)}; }
  static StoreValueError deserialization(std::string m) { return {Kind::Deserialization, std::move(m)}; }
  static StoreValueError incompatible_version(std::uint16_t stored) {
    StoreValueError e{Kind::IncompatibleVersion, {}};
    e.stored_ = stored;
    return e;
  }
  static StoreValueError invalid_key_component(std::string component) {
    return {Kind::InvalidKeyComponent, std::move(component)};
  }

  Kind kind() const { return kind_; }
  // The codec's message, or the refused component.
  const std::string& message() const { return message_; }
  std::uint16_t stored() const { return stored_; }
  std::uint16_t current() const { return STORED_VALUE_VERSION; }

  friend bool operator==(const StoreValueError&, const StoreValueError&) = default;
  friend std::ostream& operator<<(std::ostream& os, const StoreValueError& e);

 private:
  StoreValueError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
  std::uint16_t stored_ = 0;
};

// Refuses "/", "\", ".." anywhere and NUL; returns the component unchanged.
tl::expected<std::string_view, StoreValueError> sanitize_key_component(std::string_view component);

// The envelope as read: a map of "version" and "data" (names as str or bin,
// or the positions 0 and 1) in any order, or an array of exactly the two.
template <class T>
struct StoredValue {
  std::uint16_t version = 0;
  T data{};
  static constexpr std::string_view record_name = "StoredValue";
  static constexpr auto fields() {
    return std::tuple{record::field("version", &StoredValue::version), record::field("data", &StoredValue::data)};
  }
};

// {"version": 2, "data": value}, records inside written as maps by field name.
template <class T>
tl::expected<util::Bytes, StoreValueError> to_stored_value_bytes(const T& value) {
  msgpack::Writer w;
  w.map_header(2);
  w.str("version");
  w.uint(STORED_VALUE_VERSION);
  w.str("data");
  record::write_msgpack(w, value, {record::Form::Named});
  if (!w.ok()) return tl::unexpected(StoreValueError::serialization(w.error()->message));
  return w.take();
}

// The value of an envelope of version 0 to 2; bytes after it are ignored.
template <class T>
tl::expected<T, StoreValueError> from_stored_value_bytes(util::ByteView bytes) {
  auto v = record::from_msgpack<StoredValue<T>>(bytes);
  if (!v) return tl::unexpected(StoreValueError::deserialization(v.error().message));
  if (v->version > STORED_VALUE_VERSION) return tl::unexpected(StoreValueError::incompatible_version(v->version));
  return std::move(v->data);
}

}  // namespace qor::platform
