#pragma once
// Filling a context snapshot from the live objects of a context, as the
// runtime does whenever it persists or exports one. Each function copies one
// live object into the fields it owns and leaves every other field alone, so
// the caller composes the snapshot from whatever state it holds:
//
//   ContextSnapshot s = ...;                 // plain fields copied by the caller
//   fill_governance(s, engine, approved, next_seq, executed);
//   fill_grace_entries(s, grace_store);
//   fill_velocity(s, velocity);
//   fill_hard_rate_limit(s, config, limiter);
//   fill_nonce_dedup(s, xctx_dedup);
//   fill_broadcast(s, broadcast);            // nullptr: none
//   attach_crypto_state(s, exported) / mark_crypto_export_failed(s, error)
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "mls/epoch_grace/epoch_grace.h"
#include "protocol/context/broadcast_context.h"
#include "protocol/crypto/nonce_dedup.h"
#include "protocol/economy/rate_limit.h"
#include "protocol/economy/velocity.h"
#include "protocol/governance/engine.h"
#include "runtime/context/state/snapshot.h"

namespace qor::runtime::context::state {

// The engine's configuration, the approved proposals with their sequence
// numbers and times, the next sequence number and the executed ids.
void fill_governance(ContextSnapshot& s, const protocol::context::governance::GovernanceEngine& engine,
                     const std::unordered_map<Id32, ApprovedProposal, protocol::field_codecs::Id32Hash>& approved,
                     std::uint64_t next_proposal_seq,
                     const std::unordered_set<Id32, protocol::field_codecs::Id32Hash>& executed);

// Records that `proposal` was approved at `now`: it takes the current
// sequence number, which then advances by one (saturating).
void record_approval(ContextSnapshot& s, protocol::context::governance::GovernanceProposal proposal,
                     std::uint64_t now);

void fill_grace_entries(ContextSnapshot& s, const mls::epoch_grace::EpochGraceStore& store);
// The window (present) and the per-sender times.
void fill_velocity(ContextSnapshot& s, const protocol::economy::antispam::SenderVelocityTracker& tracker);
// The configuration (present) and the per-sender buckets.
void fill_hard_rate_limit(ContextSnapshot& s, const protocol::economy::antispam::HardRateLimitConfig& config,
                          const protocol::economy::antispam::TokenBucketLimiter& limiter);
void fill_nonce_dedup(ContextSnapshot& s, const protocol::crypto::sender_keys::key_protocol_verify::NonceDedup& dedup);
// The broadcast state, or none.
void fill_broadcast(ContextSnapshot& s, const protocol::context::broadcast::BroadcastContext* broadcast);

// The exported MLS crypto state of the moment.
void attach_crypto_state(ContextSnapshot& s, util::ByteView exported);
// The export failed: no crypto state, the context must reconnect, and one
// warning is logged with the context id and the error.
void mark_crypto_export_failed(ContextSnapshot& s, std::string_view error);

}  // namespace qor::runtime::context::state
