#pragma once
// Where the public keys of issuers, challengers and verifiers come from.
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "protocol/trust/trust_error.h"

namespace qor::protocol::trust {

class DidPublicKeyResolver {
 public:
  virtual ~DidPublicKeyResolver() = default;
  virtual tl::expected<util::Bytes, TrustError> resolve_public_key(std::string_view did) const = 0;
};

// Takes the Ed25519 key out of a did:dht DID itself; no lookup.
class IdentityDidPublicKeyResolver final : public DidPublicKeyResolver {
 public:
  tl::expected<util::Bytes, TrustError> resolve_public_key(std::string_view did) const override;
};

// Signs on behalf of a challenger, a verifier or an issuer; a failure is
// returned unchanged by the operation that asked.
class ChallengeSigner {
 public:
  virtual ~ChallengeSigner() = default;
  virtual tl::expected<util::Bytes, TrustError> sign(util::ByteView message) = 0;
};

}  // namespace qor::protocol::trust
