#pragma once
// The one error of the typed repository and of every bridge built on it. A
// store failure keeps the store's own error as its cause; the codec's
// failures become the three record kinds.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <tl/expected.hpp>

#include "platform/error.h"
#include "platform/store_value.h"

namespace qor::runtime::store {

class StoreError {
 public:
  enum class Kind { Storage, SerializationFailed, DeserializationFailed, IncompatibleVersion };

  static StoreError storage(platform::PlatformError cause) {
    StoreError e(Kind::Storage, {});
    e.cause_ = std::move(cause);
    return e;
  }
  static StoreError serialization_failed(std::string m) { return {Kind::SerializationFailed, std::move(m)}; }
  static StoreError deserialization_failed(std::string m) { return {Kind::DeserializationFailed, std::move(m)}; }
  static StoreError incompatible_version(std::uint16_t stored, std::uint16_t current) {
    StoreError e(Kind::IncompatibleVersion, {});
    e.stored_ = stored;
    e.current_ = current;
    return e;
  }
  // The codec's failure in the repository's terms.
  static StoreError from(const platform::StoreValueError& e);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The store's error of a Storage failure.
  const std::optional<platform::PlatformError>& cause() const { return cause_; }
  std::uint16_t stored() const { return stored_; }
  std::uint16_t current() const { return current_; }

  std::string to_string() const;
  friend bool operator==(const StoreError&, const StoreError&) = default;
  friend std::ostream& operator<<(std::ostream& os, const StoreError& e) { return os << e.to_string(); }

 private:
  StoreError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
  std::optional<platform::PlatformError> cause_;
  std::uint16_t stored_ = 0;
  std::uint16_t current_ = 0;
};

template <class T>
using StoreResult = tl::expected<T, StoreError>;

}  // namespace qor::runtime::store
