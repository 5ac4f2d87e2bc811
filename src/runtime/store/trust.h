#pragma once
// The trust records of each context in the platform store, behind the
// protocol layer's synchronous TrustProtocolRepository: cached attestations
// and challenge results per subject, issuers' revocation notices, and the
// context's revocation state (attestation id -> revoked flag). Calls block on
// the store; they are made from callers' own threads, never from a task of
// the runtime. Every failure is the trust error "store error: {}" holding the
// StoreError text.
#include <memory>
#include <string>
#include <vector>

#include "protocol/trust/aggregate.h"
#include "runtime/store/repository.h"

namespace qor::runtime::store {

protocol::trust::TrustError map_store_error(const StoreError& e);

inline constexpr std::string_view ON_WORKER_TEXT =
    "trust store called on a runtime worker thread; call it from the blocking pool";

class ProtocolRepositoryTrustBridge final : public protocol::trust::TrustProtocolRepository {
 public:
  explicit ProtocolRepositoryTrustBridge(std::shared_ptr<const ProtocolRepository> repository)
      : repository_(std::move(repository)) {}

  // The empty map when nothing is stored.
  tl::expected<protocol::trust::RevocationState, protocol::trust::TrustError> get_revocation_state(
      const std::string& context_id) override;
  // In ascending id order. A record removed after the listing is left out; a
  // damaged one fails the whole listing.
  tl::expected<std::vector<protocol::trust::challenge::ChallengeVerification>, protocol::trust::TrustError>
  get_challenge_results(const std::string& context_id, const std::string& subject_did) override;
  tl::expected<std::vector<protocol::trust::CachedAttestation>, protocol::trust::TrustError> get_cached_attestations(
      const std::string& context_id, const std::string& subject_did) override;
  // Filed under the record's own subject and id.
  tl::expected<void, protocol::trust::TrustError> store_cached_attestation(
      const std::string& context_id, protocol::trust::CachedAttestation cached) override;
  tl::expected<void, protocol::trust::TrustError> store_challenge_result(
      const std::string& context_id, const protocol::trust::challenge::ChallengeVerification& v) override;
  tl::expected<std::vector<protocol::trust::AttestationRevocation>, protocol::trust::TrustError> get_revocations(
      const std::string& context_id) override;
  // Files the (already verified) notice under its attestation id and issuer,
  // then marks the id revoked in the revocation state when the notice's
  // issuer issued the attestation this context caches under that id. An id
  // that names another issuer's attestation is not flagged: the flag map does
  // not name issuers, and one issuer's notice must never revoke another's
  // attestation; the notice itself still counts for its own issuer.
  tl::expected<void, protocol::trust::TrustError> store_revocation(
      const std::string& context_id, const protocol::trust::AttestationRevocation& notice) override;

 private:
  std::shared_ptr<const ProtocolRepository> repository_;
};

}  // namespace qor::runtime::store
