#pragma once
// The trust repository held in memory, laid out as the store lays it out:
// records per context and subject in ascending id order, each key component
// checked by the store's rule.
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/trust/aggregate.h"

namespace qor::protocol::trust {

// The store's rule for one component of a key: no "/", no backslash, no "..",
// no NUL byte. A refused component fails the operation with Store.
tl::expected<void, TrustError> check_key_component(std::string_view component);

class MemoryTrustRepository final : public TrustProtocolRepository {
 public:
  tl::expected<RevocationState, TrustError> get_revocation_state(const std::string& context_id) override;
  tl::expected<std::vector<challenge::ChallengeVerification>, TrustError> get_challenge_results(
      const std::string& context_id, const std::string& subject_did) override;
  tl::expected<std::vector<CachedAttestation>, TrustError> get_cached_attestations(
      const std::string& context_id, const std::string& subject_did) override;
  tl::expected<void, TrustError> store_cached_attestation(const std::string& context_id,
                                                          CachedAttestation cached) override;
  tl::expected<void, TrustError> store_challenge_result(const std::string& context_id,
                                                        const challenge::ChallengeVerification& v) override;
  tl::expected<std::vector<AttestationRevocation>, TrustError> get_revocations(const std::string& context_id) override;
  tl::expected<void, TrustError> store_revocation(const std::string& context_id,
                                                  const AttestationRevocation& notice) override;

  // The revocation-state map is only ever read by the system; tests and
  // importers set it here.
  void set_revocation_state(const std::string& context_id, RevocationState state) {
    revocation_state_[context_id] = std::move(state);
  }

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // context, subject, id
  std::map<Key, CachedAttestation> attestations_;
  std::map<Key, challenge::ChallengeVerification> challenges_;
  std::map<std::string, RevocationState> revocation_state_;
  std::map<Key, AttestationRevocation> revocations_;  // context, attestation id, issuer
};

}  // namespace qor::protocol::trust
