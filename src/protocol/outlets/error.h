#pragma once
// The error of the whole outlet area. Each kind has a fixed display text
// with its data filled in.
#include <cstdint>
#include <string>
#include <variant>

#include "protocol/outlets/schema/schema.h"

namespace qor::protocol::context::outlets {

struct OutletError {
  enum class Kind : std::uint8_t {
    RegistrantNotAuthorized,
    UpdaterNotAuthorized,
    InvalidInputSchema,
    InvalidOutputSchema,
    InvalidImplementationHashLength,
    OperatorDidNotResolvable,
    OutletNotFound,
    OutletIdMismatch,
    OutletAlreadyRegistered,
    TestVectorVerificationFailed,
    ContextNotActive,
    InvokerNotAuthorized,
    InputValidationFailed,
    ExecutionFailed,
    SessionNotFound,
    SessionExpired,
    AdminCapabilityRequired,
    InterfaceNotFullyApproved,
    CrossContextInvokerNotAuthorized,
    RateLimitExceeded,
    InterfaceContextMismatch,
    CrossContextExecutionFailed,
    ChainDepthExceeded,
    SessionCapExceeded,
    SpecificityFloorNotMet,
    RegistrationSignatureInvalid,
    InvokerNotInAllowedCallers,
    RequestPayloadTooLarge,
    ResponsePayloadTooLarge,
    CanonicalizationFailed,
    QueryOutletCostViolation,
  };

  Kind kind;
  // Text data in order (DIDs, ids, details, the calling context).
  std::string text;
  std::string text2;
  // Numeric data in order (sizes, counts, limits; booleans as 0 or 1).
  std::uint64_t n1 = 0, n2 = 0, n3 = 0;
  // InvalidInputSchema / InvalidOutputSchema only.
  schema::SchemaValidationError schema_error{};

  std::string message() const;
  bool operator==(const OutletError&) const = default;

  static OutletError with_text(Kind k, std::string t, std::string t2 = {}) {
    return OutletError{k, std::move(t), std::move(t2)};
  }
  static OutletError with_numbers(Kind k, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0,
                                  std::string t = {}) {
    OutletError e{k, std::move(t)};
    e.n1 = a;
    e.n2 = b;
    e.n3 = c;
    return e;
  }
  static OutletError schema(Kind k, schema::SchemaValidationError err) {
    OutletError e{k};
    e.schema_error = std::move(err);
    return e;
  }
};

}  // namespace qor::protocol::context::outlets
