#include "protocol/trust/memory_repository.h"

namespace qor::protocol::trust {

tl::expected<void, TrustError> check_key_component(std::string_view component) {
  if (component.find('/') != std::string_view::npos || component.find('\\') != std::string_view::npos ||
      component.find("..") != std::string_view::npos || component.find('\0') != std::string_view::npos)
    return tl::unexpected(TrustError::store("invalid key component: " + std::string(component)));
  return {};
}

namespace {

template <class... S>
tl::expected<void, TrustError> check_all(const S&... components) {
  tl::expected<void, TrustError> ok;
  ((ok ? (ok = check_key_component(components), 0) : 0), ...);
  return ok;
}

template <class V>
std::vector<V> under(const std::map<std::tuple<std::string, std::string, std::string>, V>& records,
                     const std::string& context_id, const std::string& subject) {
  std::vector<V> out;
  for (auto it = records.lower_bound({context_id, subject, ""});
       it != records.end() && std::get<0>(it->first) == context_id && std::get<1>(it->first) == subject; ++it)
    out.push_back(it->second);
  return out;
}

}  // namespace

tl::expected<RevocationState, TrustError> MemoryTrustRepository::get_revocation_state(const std::string& context_id) {
  if (auto ok = check_all(context_id); !ok) return tl::unexpected(ok.error());
  auto it = revocation_state_.find(context_id);
  return it == revocation_state_.end() ? RevocationState{} : it->second;
}

tl::expected<std::vector<challenge::ChallengeVerification>, TrustError> MemoryTrustRepository::get_challenge_results(
    const std::string& context_id, const std::string& subject_did) {
  if (auto ok = check_all(context_id, subject_did); !ok) return tl::unexpected(ok.error());
  return under(challenges_, context_id, subject_did);
}

tl::expected<std::vector<CachedAttestation>, TrustError> MemoryTrustRepository::get_cached_attestations(
    const std::string& context_id, const std::string& subject_did) {
  if (auto ok = check_all(context_id, subject_did); !ok) return tl::unexpected(ok.error());
  return under(attestations_, context_id, subject_did);
}

tl::expected<void, TrustError> MemoryTrustRepository::store_cached_attestation(const std::string& context_id,
                                                                               CachedAttestation cached) {
  if (auto ok = check_all(context_id, cached.attestation.subject, cached.attestation.id); !ok) return ok;
  Key key{context_id, cached.attestation.subject, cached.attestation.id};
  attestations_.insert_or_assign(std::move(key), std::move(cached));
  return {};
}

tl::expected<void, TrustError> MemoryTrustRepository::store_challenge_result(const std::string& context_id,
                                                                             const challenge::ChallengeVerification& v) {
  if (auto ok = check_all(context_id, v.subject_did, v.verification_id); !ok) return ok;
  challenges_.insert_or_assign(Key{context_id, v.subject_did, v.verification_id}, v);
  return {};
}

tl::expected<std::vector<AttestationRevocation>, TrustError> MemoryTrustRepository::get_revocations(
    const std::string& context_id) {
  if (auto ok = check_all(context_id); !ok) return tl::unexpected(ok.error());
  std::vector<AttestationRevocation> out;
  for (auto it = revocations_.lower_bound({context_id, "", ""});
       it != revocations_.end() && std::get<0>(it->first) == context_id; ++it)
    out.push_back(it->second);
  return out;
}

tl::expected<void, TrustError> MemoryTrustRepository::store_revocation(const std::string& context_id,
                                                                       const AttestationRevocation& notice) {
  if (auto ok = check_all(context_id, notice.attestation_id); !ok) return ok;
  revocations_.insert_or_assign(Key{context_id, notice.attestation_id, notice.issuer}, notice);
  return {};
}

}  // namespace qor::protocol::trust
