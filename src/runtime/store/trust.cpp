#include "runtime/store/trust.h"

#include "runtime/executor/runtime.h"

namespace qor::runtime::store {

namespace trust = protocol::trust;
using trust::TrustError;

namespace {

// The stored form of an issuer's revocation notice.
struct StoredRevocation {
  std::string attestation_id;
  std::string issuer;
  std::uint64_t revoked_at = 0;
  std::string reason;
  util::Bytes signature;

  static constexpr std::string_view record_name = "AttestationRevocation";
  static constexpr auto fields() {
    using R = StoredRevocation;
    return std::tuple{record::field("attestation_id", &R::attestation_id), record::field("issuer", &R::issuer),
                      record::field("revoked_at", &R::revoked_at), record::field("reason", &R::reason),
                      record::field("signature", &R::signature, record::BinBytesCodec{})};
  }
};

using FlagMap = std::map<std::string, bool>;

tl::unexpected<TrustError> fail(const StoreError& e) { return tl::unexpected(map_store_error(e)); }

// Every call blocks on the store; a runtime worker must never wait there.
tl::unexpected<TrustError> refused_on_worker() { return tl::unexpected(TrustError::store(std::string(ON_WORKER_TEXT))); }

// Every record under the prefix, in key order; vanished keys are skipped.
template <class T>
StoreResult<std::vector<T>> load_all(const ProtocolRepository& repo, const std::string& prefix) {
  auto listed = repo.list(prefix);
  if (!listed) return tl::unexpected(listed.error());
  std::vector<T> out;
  out.reserve(listed->size());
  for (const auto& key : *listed) {
    auto v = repo.load_value<T>(key);
    if (!v) return tl::unexpected(v.error());
    if (*v) out.push_back(std::move(**v));
  }
  return out;
}

}  // namespace

TrustError map_store_error(const StoreError& e) { return TrustError::store(e.to_string()); }

tl::expected<trust::RevocationState, TrustError> ProtocolRepositoryTrustBridge::get_revocation_state(
    const std::string& context_id) {
  if (executor::Runtime::on_any_worker()) return refused_on_worker();
  auto key = keys::revocation_state_key(context_id);
  if (!key) return fail(key.error());
  auto flags = repository_->load_value<FlagMap>(*key);
  if (!flags) return fail(flags.error());
  trust::RevocationState out;
  if (*flags)
    for (auto& [id, revoked] : **flags) out.emplace(id, revoked);
  return out;
}

tl::expected<std::vector<trust::challenge::ChallengeVerification>, TrustError>
ProtocolRepositoryTrustBridge::get_challenge_results(const std::string& context_id, const std::string& subject_did) {
  if (executor::Runtime::on_any_worker()) return refused_on_worker();
  auto prefix = keys::challenge_prefix(context_id, subject_did);
  if (!prefix) return fail(prefix.error());
  auto all = load_all<trust::challenge::ChallengeVerification>(*repository_, *prefix);
  if (!all) return fail(all.error());
  return std::move(*all);
}

tl::expected<std::vector<trust::CachedAttestation>, TrustError> ProtocolRepositoryTrustBridge::get_cached_attestations(
    const std::string& context_id, const std::string& subject_did) {
  if (executor::Runtime::on_any_worker()) return refused_on_worker();
  auto prefix = keys::attestation_prefix(context_id, subject_did);
  if (!prefix) return fail(prefix.error());
  auto all = load_all<trust::CachedAttestation>(*repository_, *prefix);
  if (!all) return fail(all.error());
  return std::move(*all);
}

tl::expected<void, TrustError> ProtocolRepositoryTrustBridge::store_cached_attestation(
    const std::string& context_id, trust::CachedAttestation cached) {
  if (executor::Runtime::on_any_worker()) return refused_on_worker();
  auto key = keys::attestation_key(context_id, cached.attestation.subject, cached.attestation.id);
  if (!key) return fail(key.error());
  if (auto r = repository_->store_value(*key, cached); !r) return fail(r.error());
  return {};
}

tl::expected<void, TrustError> ProtocolRepositoryTrustBridge::store_challenge_result(
    const std::string& context_id, const trust::challenge::ChallengeVerification& v) {
  if (executor::Runtime::on_any_worker()) return refused_on_worker();
  auto key = keys::challenge_key(context_id, v.subject_did, v.verification_id);
  if (!key) return fail(key.error());
  if (auto r = repository_->store_value(*key, v); !r) return fail(r.error());
  return {};
}

tl::expected<std::vector<trust::AttestationRevocation>, TrustError> ProtocolRepositoryTrustBridge::get_revocations(
    const std::string& context_id) {
  if (executor::Runtime::on_any_worker()) return refused_on_worker();
  auto prefix = keys::revocation_notice_prefix(context_id);
  if (!prefix) return fail(prefix.error());
  auto all = load_all<StoredRevocation>(*repository_, *prefix);
  if (!all) return fail(all.error());
  std::vector<trust::AttestationRevocation> out;
  out.reserve(all->size());
  for (auto& r : *all)
    out.push_back({std::move(r.attestation_id), std::move(r.issuer), r.revoked_at, std::move(r.reason),
                   std::move(r.signature)});
  return out;
}

tl::expected<void, TrustError> ProtocolRepositoryTrustBridge::store_revocation(
    const std::string& context_id, const trust::AttestationRevocation& notice) {
  if (executor::Runtime::on_any_worker()) return refused_on_worker();
  auto key = keys::revocation_notice_key(context_id, notice.attestation_id, notice.issuer);
  if (!key) return fail(key.error());
  auto state_key = keys::revocation_state_key(context_id);
  auto cached_prefix = keys::attestation_context_prefix(context_id);
  if (!state_key) return fail(state_key.error());
  if (!cached_prefix) return fail(cached_prefix.error());
  StoredRevocation stored{notice.attestation_id, notice.issuer, notice.revoked_at, notice.reason, notice.signature};
  if (auto r = repository_->store_value(*key, stored); !r) return fail(r.error());

  // Which issuers this context caches an attestation with this id from.
  auto listed = repository_->list(*cached_prefix);
  if (!listed) return fail(listed.error());
  bool issued_by_notice_issuer = false;
  const std::string suffix = "/" + notice.attestation_id;
  for (const auto& k : *listed) {
    if (!k.ends_with(suffix) || k.find('/', cached_prefix->size()) != k.size() - suffix.size()) continue;
    auto cached = repository_->load_value<trust::CachedAttestation>(k);
    if (!cached) return fail(cached.error());
    if (!*cached) continue;
    if ((*cached)->attestation.issuer != notice.issuer) return {};
    issued_by_notice_issuer = true;
  }
  if (!issued_by_notice_issuer) return {};

  auto flags = repository_->load_value<FlagMap>(*state_key);
  if (!flags) return fail(flags.error());
  FlagMap updated = flags->value_or(FlagMap{});
  if (updated[notice.attestation_id]) return {};
  updated[notice.attestation_id] = true;
  if (auto r = repository_->store_value(*state_key, updated); !r) return fail(r.error());
  return {};
}

}  // namespace qor::runtime::store
