#pragma once
// The versioned envelope every typed record is written in, and the check on
// identifiers placed into storage keys.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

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

}  // namespace qor::platform
