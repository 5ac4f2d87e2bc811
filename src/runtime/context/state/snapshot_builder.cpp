#include "runtime/context/state/snapshot_builder.h"

#include <limits>

#include "common/log.h"

namespace qor::runtime::context::state {

namespace {
constexpr std::string_view PERSIST_LOG_TARGET = "qor_runtime::context::messaging_helpers";
}  // namespace

void fill_governance(ContextSnapshot& s, const protocol::context::governance::GovernanceEngine& engine,
                     const std::unordered_map<Id32, ApprovedProposal, protocol::field_codecs::Id32Hash>& approved,
                     std::uint64_t next_proposal_seq,
                     const std::unordered_set<Id32, protocol::field_codecs::Id32Hash>& executed) {
  s.governance_model_config = engine.model_config();
  s.approved_proposals = approved;
  s.next_proposal_seq = next_proposal_seq;
  s.executed_proposals = executed;
}

void record_approval(ContextSnapshot& s, protocol::context::governance::GovernanceProposal proposal,
                     std::uint64_t now) {
  const Id32 id = proposal.proposal_id;
  s.approved_proposals.insert_or_assign(id, ApprovedProposal{std::move(proposal), s.next_proposal_seq, now});
  if (s.next_proposal_seq < std::numeric_limits<std::uint64_t>::max()) ++s.next_proposal_seq;
}

void fill_grace_entries(ContextSnapshot& s, const mls::epoch_grace::EpochGraceStore& store) {
  s.grace_entries = store.to_grace_entries();
}

void fill_velocity(ContextSnapshot& s, const protocol::economy::antispam::SenderVelocityTracker& tracker) {
  s.velocity_tracker = tracker.window_secs();
  s.velocity_tracker_state = VelocityTrackerSnapshot{tracker.window_secs(), tracker.snapshot_entries()};
}

void fill_hard_rate_limit(ContextSnapshot& s, const protocol::economy::antispam::HardRateLimitConfig& config,
                          const protocol::economy::antispam::TokenBucketLimiter& limiter) {
  s.hard_rate_limit_config = config;
  s.hard_rate_limit_state.clear();
  for (const auto& [did, bucket] : limiter.snapshot_entries()) s.hard_rate_limit_state.emplace(did, bucket);
}

void fill_nonce_dedup(ContextSnapshot& s,
                      const protocol::crypto::sender_keys::key_protocol_verify::NonceDedup& dedup) {
  s.xctx_nonce_dedup.clear();
  for (const auto& [nonce, at] : dedup.entries()) s.xctx_nonce_dedup.emplace(nonce, at);
}

void fill_broadcast(ContextSnapshot& s, const protocol::context::broadcast::BroadcastContext* broadcast) {
  if (broadcast) {
    s.broadcast = broadcast->to_snapshot();
  } else {
    s.broadcast.reset();
  }
}

void attach_crypto_state(ContextSnapshot& s, util::ByteView exported) {
  s.mls_crypto_state.assign(exported.begin(), exported.end());
}

void mark_crypto_export_failed(ContextSnapshot& s, std::string_view error) {
  s.mls_crypto_state.clear();
  s.needs_reconnect = true;
  log::warn(PERSIST_LOG_TARGET,
            "failed to export MLS crypto state for persistence; snapshot marked needs_reconnect=true so restore fires "
            "the reconnection pipeline",
            {{"context_id", s.context_id}, {"error", error}});
}

}  // namespace qor::runtime::context::state
