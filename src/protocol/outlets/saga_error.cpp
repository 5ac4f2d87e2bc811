#include "protocol/outlets/saga_error.h"

namespace qor::protocol::context::outlets::cross_context_saga {

std::string CrossContextSagaError::message() const {
  switch (kind) {
    case Kind::PreimageConstruction: return "QOR-SAGA-13000: canonical preimage construction failed: " + detail;
    case Kind::SignatureVerification: return "QOR-SAGA-13001: Ed25519 signature verification failed: " + detail;
    case Kind::MalformedVerifyingKey: return "QOR-SAGA-13002: malformed Ed25519 verifying key: " + detail;
  }
  return detail;
}

}  // namespace qor::protocol::context::outlets::cross_context_saga
