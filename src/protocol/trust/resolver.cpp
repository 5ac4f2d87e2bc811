#include "protocol/trust/resolver.h"

#include "did/did.h"

namespace qor::protocol::trust {

tl::expected<util::Bytes, TrustError> IdentityDidPublicKeyResolver::resolve_public_key(std::string_view did) const {
  auto key = qor::did::extract_public_key_from_did(did);
  if (!key)
    return tl::unexpected(TrustError::attestation_signature_invalid(
        "", "failed to extract public key from DID " + std::string(did) + ": " + key.error()));
  return util::Bytes(key->begin(), key->end());
}

}  // namespace qor::protocol::trust
