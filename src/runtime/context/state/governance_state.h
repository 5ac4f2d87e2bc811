#pragma once
// The governance state a context actor holds: its engine, the
// security-critical part (GovernanceClassS: threshold signers, the spending
// nonce tracker, the executed proposals, the threshold), the economy and
// anti-spam state, and the per-member tables participation scoring reads.
// Owned by one actor and changed only on its task; only the velocity tracker
// and the limiter carry locks of their own.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "clock/clock.h"
#include "did/did.h"
#include "protocol/codec/field_codecs.h"
#include "protocol/consequence/consequence.h"
#include "protocol/context_params/context_params.h"
#include "protocol/economy/budget.h"
#include "protocol/economy/economic_policy.h"
#include "protocol/economy/message_pricing.h"
#include "protocol/economy/rate_limit.h"
#include "protocol/economy/velocity.h"
#include "protocol/outlets/interface.h"
#include "protocol/outlets/registration.h"
#include "protocol/participation/participation.h"
#include "protocol/ucan/nonce.h"
#include "runtime/context/governance/timeout.h"
#include "runtime/context/state/governance.h"
#include "runtime/context/state/staged.h"

namespace qor::runtime::context::state {

using ExecutedProposals = std::unordered_map<Id32, std::uint64_t, protocol::field_codecs::Id32Hash>;

// Spending nonces a context remembers at most.
inline constexpr std::size_t SPENDING_NONCE_CAPACITY = 100'000;
// The anti-spam limiter of a new context: 200 tokens per 1,000 s, burst 10.
inline constexpr std::uint64_t ANTISPAM_REFILL_PER_KILOSEC = 200;
inline constexpr std::uint64_t ANTISPAM_BURST = 10;

// The plain copy of GovernanceClassS taken before a security-critical change;
// it owns no clock.
struct GovernanceClassSSnapshot {
  std::vector<did::DID> signers;
  std::string tracker_context_id;
  ExecutedProposals executed_proposals;
  protocol::crypto::ucan::nonce::NonceEntries spending_nonces;
  std::uint32_t threshold = 0;
  bool operator==(const GovernanceClassSSnapshot&) const = default;
};

class GovernanceClassS {
 public:
  // A new part: the signers and threshold (none and 0 outside a threshold
  // context), an empty tracker for `context_id` reading `clock`, no executed
  // proposal.
  GovernanceClassS(std::vector<did::DID> signers, std::uint32_t threshold, std::string context_id,
                   clock::SharedClock clock);

  // Deep copy of everything but the clock.
  GovernanceClassSSnapshot snapshot() const;
  // Puts a snapshot back whole: the tracker is rebuilt from its entries with
  // `clock` and capacity 100,000 (nonces already out of their window are
  // dropped); the previous part is replaced only once the new one is built.
  void restore(GovernanceClassSSnapshot snapshot, clock::SharedClock clock);

  const std::vector<did::DID>& signers() const { return signers_; }
  std::uint32_t threshold() const { return threshold_; }
  ExecutedProposals& executed_proposals() { return executed_; }
  const ExecutedProposals& executed_proposals() const { return executed_; }
  protocol::crypto::ucan::nonce::NonceTracker& spending_nonces() { return nonces_; }
  const protocol::crypto::ucan::nonce::NonceTracker& spending_nonces() const { return nonces_; }

 private:
  std::vector<did::DID> signers_;
  protocol::crypto::ucan::nonce::NonceTracker nonces_;
  ExecutedProposals executed_;
  std::uint32_t threshold_ = 0;
};

struct GovernanceState {
  EngineBox engine;
  GovernanceClassS class_s;
  std::optional<protocol::economy::types::EconomicPolicy> economic_policy;
  protocol::economy::antispam::ContextMessagePricingConfig message_pricing;
  protocol::economy::antispam::TokenBucketLimiter antispam;
  protocol::economy::budget::MemberBudgetTracker budgets;
  std::vector<protocol::trust::consequence::ConsequenceRule> consequence_rules;
  protocol::economy::antispam::SenderVelocityTracker velocity;
  std::set<did::DID> members;
  std::vector<protocol::context::outlets::registration::OutletRegistration> registered_outlets;
  std::vector<protocol::context::outlets::interface::OutletInterface> outlet_interfaces;
  governance::timeout::DeadlockDetectionState deadlock;
  std::optional<PendingCeilingModification> pending_ceiling_modification;
  std::optional<PendingEconomicPolicyChange> pending_economic_policy_change;
  // The three participation tables the snapshot carries.
  std::unordered_map<std::string, protocol::trust::participation::ParticipationRecord> participation_cache;
  std::unordered_map<std::uint64_t, std::uint64_t> cooldown_until;  // consequence-rule index -> end
  std::unordered_map<std::string, std::vector<std::uint64_t>> proposal_timestamps;

  // Empties the participation cache, the cooldowns and the proposal
  // timestamps (keeping their buckets) and clears the velocity tracker under
  // its lock. Budgets, proposals and the Class-S part stay.
  void decay_participation();
};

// The governance state of a new or joined context: `engine`; the Class-S
// part with the parameters' signers and threshold when the model is
// Threshold (else none and 0) and a fresh spending nonce tracker for
// `context_id`; the parameters' economic policy and consequence rules; the
// default message pricing; the anti-spam limiter (200 per 1,000 s, burst 10);
// a 60 s velocity window; the members given; everything else empty.
GovernanceState fresh_governance_state(EngineBox engine, const protocol::context::params::ContextParams& params,
                                       std::set<did::DID> members, std::string context_id,
                                       clock::SharedClock clock);

}  // namespace qor::runtime::context::state
