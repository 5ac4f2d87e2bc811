#pragma once
// The error of signing and verifying the records of cross-context
// invocations, with its stable codes.
#include <cstdint>
#include <string>

namespace qor::protocol::context::outlets::cross_context_saga {

struct CrossContextSagaError {
  enum class Kind : std::uint8_t { PreimageConstruction, SignatureVerification, MalformedVerifyingKey };
  Kind kind;
  std::string detail;

  // "QOR-SAGA-13000: canonical preimage construction failed: {detail}"
  // "QOR-SAGA-13001: Ed25519 signature verification failed: {detail}"
  // "QOR-SAGA-13002: malformed Ed25519 verifying key: {detail}"
  std::string message() const;
  bool operator==(const CrossContextSagaError&) const = default;
};

}  // namespace qor::protocol::context::outlets::cross_context_saga
