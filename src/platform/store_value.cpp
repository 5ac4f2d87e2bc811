#include "platform/store_value.h"

namespace qor::platform {

std::ostream& operator<<(std::ostream& os, const StoreValueError& e) {
  switch (e.kind_) {
    case StoreValueError::Kind::Serialization:
      return os << "Serialization(" << e.message_ << ")";
    case StoreValueError::Kind::Deserialization:
      return os << "Deserialization(" << e.message_ << ")";
    case StoreValueError::Kind::IncompatibleVersion:
      return os << "IncompatibleVersion { stored: " << e.stored_ << ", current: " << STORED_VALUE_VERSION << " }";
    case StoreValueError::Kind::InvalidKeyComponent:
      return os << "InvalidKeyComponent(" << e.message_ << ")";
  }
  return os;
}

tl::expected<std::string_view, StoreValueError> sanitize_key_component(std::string_view component) {
  if (component.find('/') != std::string_view::npos || component.find('\\') != std::string_view::npos ||
      component.find("..") != std::string_view::npos || component.find('\0') != std::string_view::npos)
    return tl::unexpected(StoreValueError::invalid_key_component(std::string(component)));
  return component;
}

}  // namespace qor::platform
