#include "protocol/outlets/error.h"

namespace qor::protocol::context::outlets {

std::string OutletError::message() const {
  using K = Kind;
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  auto b = [](std::uint64_t v) { return std::string(v ? "true" : "false"); };
  switch (kind) {
    case K::RegistrantNotAuthorized: return "registrant " + q(text) + " does not have OutletRegister capability";
    case K::UpdaterNotAuthorized: return "updater " + q(text) + " is not the outlet operator and lacks admin role";
    case K::InvalidInputSchema: return "invalid input schema: " + schema_error.message();
    case K::InvalidOutputSchema: return "invalid output schema: " + schema_error.message();
    case K::InvalidImplementationHashLength: return "implementation hash must be 32 bytes, got " + n(n1);
    case K::OperatorDidNotResolvable: return "operator DID is not resolvable: " + q(text);
    case K::OutletNotFound: return "outlet not found: " + q(text);
    case K::OutletIdMismatch: return "outlet ID mismatch: expected " + q(text) + ", got " + q(text2);
    case K::OutletAlreadyRegistered: return "outlet already registered: " + q(text);
    case K::TestVectorVerificationFailed: return "test vector verification failed: " + text;
    case K::ContextNotActive: return "context is not active (current state: " + text + ")";
    case K::InvokerNotAuthorized: return "invoker " + q(text) + " not authorized for outlet " + q(text2);
    case K::InputValidationFailed: return "input validation failed: " + text;
    case K::ExecutionFailed: return "execution failed: " + text;
    case K::SessionNotFound: return "session not found: " + text;
    case K::SessionExpired: return "session expired: " + text;
    case K::AdminCapabilityRequired: return "admin capability required for outlet interface: " + text;
    case K::InterfaceNotFullyApproved:
      return "outlet interface not fully approved (source: " + b(n1) + ", target: " + b(n2) + ")";
    case K::CrossContextInvokerNotAuthorized:
      return "invoker " + q(text) + " not authorized for cross-context outlet " + q(text2);
    case K::RateLimitExceeded:
      return "rate limit exceeded: " + n(n1) + " calls per " + n(n2) + "ms (retry after " + n(n3) + "s)";
    case K::InterfaceContextMismatch: return "context mismatch in outlet interface: expected " + text + ", got " + text2;
    case K::CrossContextExecutionFailed: return "cross-context execution failed: " + text;
    case K::ChainDepthExceeded: return "chain depth " + n(n1) + " exceeds maximum " + n(n2);
    case K::SessionCapExceeded:
      return "session cap exceeded: calling context " + q(text) + " has " + n(n1) + " active sessions (max " + n(n2) +
             ")";
    case K::SpecificityFloorNotMet:
      return "schema specificity floor not met: " + text + " schema has " + n(n1) + " distinct fields, minimum " +
             n(n2) + " required";
    case K::RegistrationSignatureInvalid: return "outlet registration signature verification failed: " + text;
    case K::InvokerNotInAllowedCallers:
      return "invoker " + q(text) + " not in outbound policy allowed_callers for interface";
    case K::RequestPayloadTooLarge:
      return "request payload size " + n(n1) + " exceeds outbound policy limit " + n(n2) + " bytes";
    case K::ResponsePayloadTooLarge:
      return "response payload size " + n(n1) + " exceeds inbound policy limit " + n(n2) + " bytes";
    case K::CanonicalizationFailed: return "canonicalization failed: " + text;
    case K::QueryOutletCostViolation: return "Query outlet cost violation: " + text;
  }
  return {};
}

}  // namespace qor::protocol::context::outlets
