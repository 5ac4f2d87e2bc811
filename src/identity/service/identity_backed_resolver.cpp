#include "identity/service/identity_backed_resolver.h"

namespace qor::identity::service {

tl::expected<ResolvedDidDocument, ResolutionError> translate_resolution(
    const std::string& did, IdentityResult<std::optional<ResolvedDidDocument>> answer) {
  using RK = ResolutionError::Kind;
  if (answer) {
    if (!*answer) return tl::unexpected(ResolutionError{RK::NotFound, did});
    return std::move(**answer);
  }
  const auto& e = answer.error();
  switch (e.kind()) {
    case IdentityError::Kind::NotFound:
      return tl::unexpected(ResolutionError{RK::NotFound, e.message()});
    case IdentityError::Kind::SignatureVerification:
    case IdentityError::Kind::SelfCertification:
    case IdentityError::Kind::Deserialization:
      return tl::unexpected(ResolutionError{RK::InvalidDocument, e.message()});
    case IdentityError::Kind::DhtResolve:
    case IdentityError::Kind::RelayQuery:
      return tl::unexpected(ResolutionError{RK::NetworkUnavailable, e.message()});
    case IdentityError::Kind::StaleSequence:
      return tl::unexpected(ResolutionError{RK::RevokedOrDowngraded,
                                            "stale sequence for " + did + ": received " + std::to_string(e.received()) +
                                                ", last known " + std::to_string(e.last_known())});
    default:
      return tl::unexpected(ResolutionError{RK::InvalidDocument, e.to_string()});
  }
}

tl::expected<ResolvedDidDocument, ResolutionError> IdentityBackedDidResolver::resolve_document(
    const std::string& did) const {
  return translate_resolution(did, inner_->resolve(did));
}

tl::expected<dht::ItemKey, ResolutionError> IdentityBackedDidResolver::verifying_key(const std::string& did,
                                                                                    did::SigningKeyId key) const {
  auto resolved = resolve_document(did);
  if (!resolved) return tl::unexpected(resolved.error());
  auto found = verifying_key_from_document(resolved->document, key);
  if (!found) {
    return tl::unexpected(ResolutionError{ResolutionError::Kind::InvalidDocument,
                                          "DID document of " + did + " has no valid " +
                                              std::string(did::to_text(key)) + " key"});
  }
  return *found;
}

}  // namespace qor::identity::service
