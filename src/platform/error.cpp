#include "platform/error.h"

namespace qor::platform {

namespace {

std::string quote_message(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string PlatformError::to_string() const {
  switch (kind_) {
    case Kind::KeyNotFound:
      return "key not found";
    case Kind::WrongKeyType:
      return "wrong key type: expected " + std::string(key_type_name(expected_)) + ", got " +
             std::string(key_type_name(actual_));
    case Kind::StorageError:
      return "storage error: " + message_;
    case Kind::AttestationError:
      return "attestation error: " + message_;
    case Kind::PushError:
      return "push error: " + message_;
    case Kind::CustodyError:
      return "custody error: " + message_;
    case Kind::Unsupported:
      return "unsupported operation: " + message_;
  }
  return "unknown platform error";
}

std::string PlatformError::debug() const {
  switch (kind_) {
    case Kind::KeyNotFound:
      return "KeyNotFound";
    case Kind::WrongKeyType:
      return "WrongKeyType { expected: " + std::string(key_type_name(expected_)) +
             ", actual: " + std::string(key_type_name(actual_)) + " }";
    case Kind::StorageError:
      return "StorageError(" + quote_message(message_) + ")";
    case Kind::AttestationError:
      return "AttestationError(" + quote_message(message_) + ")";
    case Kind::PushError:
      return "PushError(" + quote_message(message_) + ")";
    case Kind::CustodyError:
      return "CustodyError(" + quote_message(message_) + ")";
    case Kind::Unsupported:
      return "Unsupported(" + quote_message(message_) + ")";
  }
  return "Unknown";
}

}  // namespace qor::platform
