#include "runtime/store/store_error.h"

#include "runtime/store/key_layout.h"

namespace qor::runtime::store {

StoreError StoreError::from(const platform::StoreValueError& e) {
  using K = platform::StoreValueError::Kind;
  switch (e.kind()) {
    case K::Serialization:
      return serialization_failed(e.message());
    case K::Deserialization:
      return deserialization_failed(e.message());
    case K::IncompatibleVersion:
      return incompatible_version(e.stored(), e.current());
    case K::InvalidKeyComponent:
      break;
  }
  return serialization_failed("invalid key component: contains forbidden characters: " + keys::quoted(e.message()));
}

std::string StoreError::to_string() const {
  switch (kind_) {
    case Kind::Storage:
      return "storage error: " + (cause_ ? cause_->to_string() : std::string());
    case Kind::SerializationFailed:
      return "serialization failed: " + message_;
    case Kind::DeserializationFailed:
      return "deserialization failed: " + message_;
    case Kind::IncompatibleVersion:
      return "incompatible version: stored=" + std::to_string(stored_) + ", current=" + std::to_string(current_);
  }
  return {};
}

}  // namespace qor::runtime::store
