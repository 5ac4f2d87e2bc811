#include "protocol/participation/profile.h"

#include <algorithm>
#include <limits>

#include "bytes/cursor.h"
#include "bytes/hex.h"
#include "crypto/signature.h"
#include "primitives/primitives.h"

namespace qor::protocol::trust::participation {

namespace {

constexpr std::string_view TAG = "QOR-PARTICIPATION-V1:";
const std::string BYTE_ARRAY_64 = "a byte array of length 64";

using E = ParticipationAdmissionError;

}  // namespace

record::Status SignatureBytesCodec::read_json(jsonio::Reader& r, Signature64& out) {
  auto k = r.peek();
  if (!k) return record::fail(k.error());
  if (*k == jsonio::Kind::String) {
    auto text = r.read_string();
    if (!text) return record::fail(text.error());
    if (text->size() != out.size()) return record::fail(record::invalid_length(text->size(), BYTE_ARRAY_64));
    std::copy(text->begin(), text->end(), out.begin());
    return {};
  }
  if (*k != jsonio::Kind::Array) return record::fail(record::json_type_error(r, BYTE_ARRAY_64));
  if (auto s = r.begin_array(); !s) return s;
  std::size_t n = 0;
  while (true) {
    auto more = r.next_element();
    if (!more) return record::fail(more.error());
    if (!*more) break;
    std::uint8_t byte = 0;
    if (auto s = record::Codec<std::uint8_t>::read_json(r, byte); !s) return s;
    if (n < out.size()) out[n] = byte;
    ++n;  // read on, so that the error names the whole length
  }
  if (n != out.size()) return record::fail(record::invalid_length(n, BYTE_ARRAY_64));
  return {};
}

// GCC 12 at -O2 reports the appends below as writing past the reserved block
// (-Wstringop-overflow, "region of size 0"): a false positive of its object
// size tracking through vector::insert after reserve; every append stays
// within the 154 + subject size bytes reserved.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
util::Bytes ParticipationProfile::signable_bytes() const {
  util::ByteWriter w(154 + subject_did.size());
  w.raw(TAG)
      .u32_prefixed(subject_did)
      .u64(participation_duration_secs)
      .u64(governance_actions_against)
      .u64(governance_actions_by)
      .u64(outlet_invocation_count)
      .u8(outlet_invocation_count_anchored ? 0x01 : 0x00)
      .u64(context_creation_count)
      .u64(role_progression_count)
      .u64(attestation_count)
      .u64(updated_at)
      .raw(event_log_root)
      .raw(signer_public_key);
  return std::move(w).take();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::uint64_t ParticipationProfile::count_of(ParticipationFact fact) const {
  switch (fact) {
    case ParticipationFact::ParticipationDuration: return participation_duration_secs;
    case ParticipationFact::GovernanceActionsAgainst: return governance_actions_against;
    case ParticipationFact::GovernanceActionsBy: return governance_actions_by;
    case ParticipationFact::OutletInvocationCount: return outlet_invocation_count;
    case ParticipationFact::ContextCreationCount: return context_creation_count;
    case ParticipationFact::RoleProgressionCount: return role_progression_count;
    case ParticipationFact::AttestationCount: break;
  }
  return attestation_count;
}

E E::empty_expected_subject() { return E{}; }

E E::invalid_signature(std::string subject, std::string signer, std::string reason) {
  E e;
  e.kind = Kind::InvalidSignature;
  e.subject = std::move(subject);
  e.signer = std::move(signer);
  e.reason = std::move(reason);
  return e;
}

E E::threshold_not_met(ParticipationFact fact, ParticipationThreshold threshold, std::uint64_t value) {
  E e;
  e.kind = Kind::ThresholdNotMet;
  e.fact = fact;
  e.threshold = threshold;
  e.value = value;
  return e;
}

E E::all_records_stale(ParticipationFact fact, std::uint64_t newest_updated_at, std::uint64_t current_time,
                       std::uint64_t max_age_secs) {
  E e;
  e.kind = Kind::AllRecordsStale;
  e.fact = fact;
  e.newest_updated_at = newest_updated_at;
  e.current_time = current_time;
  e.max_age_secs = max_age_secs;
  return e;
}

E E::insufficient_contexts(ParticipationFact fact, std::uint32_t need, std::uint32_t found) {
  E e;
  e.kind = Kind::InsufficientContexts;
  e.fact = fact;
  e.need = need;
  e.found = found;
  return e;
}

std::string E::to_string() const {
  const std::string f(participation::to_string(fact));
  switch (kind) {
    case Kind::EmptyExpectedSubject: return "expected_subject must not be empty";
    case Kind::InvalidSignature:
      return "invalid signature on statement for " + subject + " (signer " + signer + "): " + reason;
    case Kind::ThresholdNotMet:
      return "threshold not met for " + f + ": value " + std::to_string(value) + " does not satisfy " +
             participation::to_string(threshold);
    case Kind::AllRecordsStale:
      return "all records too stale for " + f + ": newest updated_at " + std::to_string(newest_updated_at) +
             ", current_time " + std::to_string(current_time) + ", max_age_secs " + std::to_string(max_age_secs);
    case Kind::InsufficientContexts: break;
  }
  return "insufficient contexts for " + f + ": need " + std::to_string(need) + " distinct signers, found " +
         std::to_string(found);
}

tl::expected<void, ParticipationAdmissionError> verify_participation_requirements(
    std::uint64_t current_time, std::string_view expected_subject, const std::vector<RequireParticipation>& requirements,
    const std::vector<ParticipationProfile>& profiles, const std::optional<std::set<PublicKey32>>& trusted_signers) {
  if (expected_subject.empty()) return tl::unexpected(E::empty_expected_subject());
  if (requirements.empty()) return {};

  std::vector<const ParticipationProfile*> matching;
  for (const auto& p : profiles) {
    if (p.subject_did != expected_subject) continue;
    if (trusted_signers && !trusted_signers->contains(p.signer_public_key)) continue;
    matching.push_back(&p);
  }
  if (matching.empty()) {
    const auto& first = requirements.front();
    return tl::unexpected(E::threshold_not_met(first.fact, first.threshold, 0));
  }

  for (const auto* p : matching) {
    const std::string signer = util::hex_encode(util::ByteView(p->signer_public_key.data(), 8));
    if (!primitives::ed25519_point_decodes(p->signer_public_key)) {
      return tl::unexpected(
          E::invalid_signature(p->subject_did, signer, "invalid public key: signature error: Cannot decompress Edwards point"));
    }
    if (!qor::crypto::verify_ed25519_signature(p->signer_public_key, p->signable_bytes(), p->signature)) {
      const bool canonical = primitives::ed25519_scalar_is_canonical(util::ByteView(p->signature).subspan(32));
      return tl::unexpected(E::invalid_signature(
          p->subject_did, signer,
          std::string("signature verification failed: signature error: ") +
              (canonical ? "Verification equation was not satisfied" : "Cannot use scalar with high-bit set")));
    }
  }

  const std::uint64_t limit = current_time > std::numeric_limits<std::uint64_t>::max() - MAX_FUTURE_SKEW_SECS
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : current_time + MAX_FUTURE_SKEW_SECS;
  for (const auto& req : requirements) {
    std::uint64_t newest = 0;
    std::uint64_t value = 0;
    bool any_fresh = false;
    std::set<PublicKey32> signers;
    for (const auto* p : matching) {
      newest = std::max(newest, p->updated_at);
      if (p->updated_at > limit) continue;
      const std::uint64_t age = p->updated_at < current_time ? current_time - p->updated_at : 0;
      if (age > req.max_age_secs) continue;
      any_fresh = true;
      const std::uint64_t count = p->count_of(req.fact);
      value = std::max(value, count);
      if (req.threshold.is_satisfied_by(count)) signers.insert(p->signer_public_key);
    }
    if (!any_fresh) return tl::unexpected(E::all_records_stale(req.fact, newest, current_time, req.max_age_secs));
    if (signers.empty()) return tl::unexpected(E::threshold_not_met(req.fact, req.threshold, value));
    const auto found = static_cast<std::uint32_t>(std::min<std::size_t>(signers.size(), UINT32_MAX));
    if (req.min_contexts > found) return tl::unexpected(E::insufficient_contexts(req.fact, req.min_contexts, found));
  }
  return {};
}

}  // namespace qor::protocol::trust::participation
