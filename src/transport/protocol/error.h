#pragma once
#include <cstddef>
#include <string>
#include <variant>

namespace qor::transport::native {

// The wire codec's error.
struct NativeProtocolError {
  enum class Kind { Serialization, Deserialization, Validation, MessageTooLarge };
  Kind kind;
  std::string detail;    // Serialization, Deserialization, Validation
  std::size_t size = 0;  // MessageTooLarge
  std::size_t max = 0;

  static NativeProtocolError serialization(std::string d) { return {Kind::Serialization, std::move(d)}; }
  static NativeProtocolError deserialization(std::string d) { return {Kind::Deserialization, std::move(d)}; }
  static NativeProtocolError validation(std::string d) { return {Kind::Validation, std::move(d)}; }
  static NativeProtocolError too_large(std::size_t size, std::size_t max) {
    return {Kind::MessageTooLarge, {}, size, max};
  }
  std::string to_string() const {
    switch (kind) {
      case Kind::Serialization: return "serialization failed: " + detail;
      case Kind::Deserialization: return "deserialization failed: " + detail;
      case Kind::Validation: return "validation failed: " + detail;
      case Kind::MessageTooLarge:
        return "message too large: " + std::to_string(size) + " bytes (max " + std::to_string(max) + ")";
    }
    return detail;
  }
  bool operator==(const NativeProtocolError&) const = default;
};

}  // namespace qor::transport::native
