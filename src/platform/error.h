#pragma once
// The one error type of every store and of key custody.
#include <ostream>
#include <string>

#include <tl/expected.hpp>

#include "platform/key_type.h"

namespace qor::platform {

class PlatformError {
 public:
  enum class Kind { KeyNotFound, WrongKeyType, StorageError, AttestationError, PushError, CustodyError, Unsupported };

  static PlatformError key_not_found() { return PlatformError(Kind::KeyNotFound, {}); }
  static PlatformError wrong_key_type(KeyType expected, KeyType actual) {
    PlatformError e(Kind::WrongKeyType, {});
    e.expected_ = expected;
    e.actual_ = actual;
    return e;
  }
  static PlatformError storage(std::string m) { return PlatformError(Kind::StorageError, std::move(m)); }
  static PlatformError attestation(std::string m) { return PlatformError(Kind::AttestationError, std::move(m)); }
  static PlatformError push(std::string m) { return PlatformError(Kind::PushError, std::move(m)); }
  static PlatformError custody(std::string m) { return PlatformError(Kind::CustodyError, std::move(m)); }
  static PlatformError unsupported(std::string what) { return PlatformError(Kind::Unsupported, std::move(what)); }

  Kind kind() const { return kind_; }
  // The payload text of the message-carrying cases; empty for the others.
  const std::string& message() const { return message_; }
  KeyType expected() const { return expected_; }
  KeyType actual() const { return actual_; }

  // The user-facing text, e.g. "storage error: store failed: disk I/O error".
  std::string to_string() const;
  // Case name with payload, e.g. StorageError("store failed: ...").
  std::string debug() const;

  friend bool operator==(const PlatformError&, const PlatformError&) = default;
  friend std::ostream& operator<<(std::ostream& os, const PlatformError& e) { return os << e.to_string(); }

 private:
  PlatformError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
  KeyType expected_ = KeyType::Ed25519;
  KeyType actual_ = KeyType::Ed25519;
};

template <class T>
using Result = tl::expected<T, PlatformError>;

inline tl::unexpected<PlatformError> storage_error(std::string m) {
  return tl::unexpected(PlatformError::storage(std::move(m)));
}
inline tl::unexpected<PlatformError> custody_error(std::string m) {
  return tl::unexpected(PlatformError::custody(std::move(m)));
}

}  // namespace qor::platform
