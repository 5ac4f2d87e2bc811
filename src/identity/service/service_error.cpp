#include "identity/service/service_error.h"

namespace qor::identity::service {

std::string ServiceError::to_string() const {
  const char* kind_text = kind == Kind::Validation ? "validation" : kind == Kind::Permission ? "permission" : "identity";
  return "[" + code + "] " + kind_text + " error: " + message;
}

ServiceError from_identity_error(const IdentityError& e) {
  if (e.kind() == IdentityError::Kind::PreRotationCustody && e.pre_rotation_error()) {
    using K = platform::PreRotationCustodyError::Kind;
    const char* code = "QOR-IDENT-1047";
    switch (e.pre_rotation_error()->kind()) {
      case K::HandleNotFound: code = "QOR-IDENT-1047"; break;
      case K::Unavailable: code = "QOR-IDENT-1048"; break;
      case K::DeclinedByUser: code = "QOR-IDENT-1049"; break;
      case K::StorageFailed: code = "QOR-IDENT-1050"; break;
      case K::InvalidCallbackData: code = "QOR-IDENT-1051"; break;
      case K::PublicKeyMismatch: code = "QOR-IDENT-1052"; break;
    }
    return ServiceError::identity(e.to_string(), code);
  }
  if (e.kind() == IdentityError::Kind::MigrationPublishFailed) return ServiceError::identity(e.to_string(), "QOR-IDENT-1053");
  return ServiceError::identity(e.to_string() + std::string(IDENTITY_ERROR_HINT));
}

}  // namespace qor::identity::service
