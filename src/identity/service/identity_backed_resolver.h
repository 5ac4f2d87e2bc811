#pragma once
// DID resolution as the rest of the system consumes it: a resolver's answer
// translated into a document or one of four resolution failures, and the
// signing keys of a DID read from its verified document.
#include <memory>
#include <ostream>
#include <string>

#include <tl/expected.hpp>

#include "identity/resolver.h"

namespace qor::identity::service {

struct ResolutionError {
  enum class Kind { NotFound, InvalidDocument, NetworkUnavailable, RevokedOrDowngraded };
  Kind kind;
  std::string text;
  bool operator==(const ResolutionError&) const = default;
};

// nothing -> NotFound(did); NotFound, SignatureVerification, SelfCertification,
// Deserialization, DhtResolve, RelayQuery -> their kind with the detail text
// alone; StaleSequence -> RevokedOrDowngraded "stale sequence for {did}:
// received {n}, last known {m}"; any other error -> InvalidDocument with its
// whole text.
tl::expected<ResolvedDidDocument, ResolutionError> translate_resolution(
    const std::string& did, IdentityResult<std::optional<ResolvedDidDocument>> answer);

class IdentityBackedDidResolver {
 public:
  explicit IdentityBackedDidResolver(std::shared_ptr<DidResolver> inner) : inner_(std::move(inner)) {}
  tl::expected<ResolvedDidDocument, ResolutionError> resolve_document(const std::string& did) const;
  // The DID's "#active" or "#agent" key from its verified document;
  // InvalidDocument when the document lacks a valid one.
  tl::expected<dht::ItemKey, ResolutionError> verifying_key(const std::string& did, did::SigningKeyId key) const;

 private:
  std::shared_ptr<DidResolver> inner_;
};

}  // namespace qor::identity::service
