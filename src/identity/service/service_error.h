#pragma once
// The errors the identity service hands to the bindings: a kind (which
// Python exception), a code and a message; to_string() is the exception text.
#include <ostream>
#include <string>

#include "identity/error.h"

namespace qor::identity::service {

struct ServiceError {
  enum class Kind { Validation, Identity, Permission };
  Kind kind = Kind::Identity;
  std::string code;
  std::string message;

  static ServiceError identity(std::string message, std::string code = "QOR-IDENT-1001") {
    return {Kind::Identity, std::move(code), std::move(message)};
  }
  static ServiceError validation(std::string message, std::string code = "QOR-VALID-7001") {
    return {Kind::Validation, std::move(code), std::move(message)};
  }
  // "[{code}] identity error: {message}" (validation, permission likewise).
  std::string to_string() const;
  bool operator==(const ServiceError&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const ServiceError& e) { return os << e.to_string(); }
};

inline constexpr std::string_view IDENTITY_ERROR_HINT =
    " \xE2\x80\x94 check DID format, key custody configuration, or DHT connectivity";

// A pre-rotation custody failure takes QOR-IDENT-1047..1052 by its kind and a
// migration publication failure QOR-IDENT-1053, both with the bare text;
// every other case QOR-IDENT-1001 with the text followed by the hint.
ServiceError from_identity_error(const IdentityError& e);

}  // namespace qor::identity::service
