#include "runtime/context/state/governance_state.h"

namespace qor::runtime::context::state {

namespace params = protocol::context::params;
namespace nonce = protocol::crypto::ucan::nonce;

GovernanceClassS::GovernanceClassS(std::vector<did::DID> signers, std::uint32_t threshold, std::string context_id,
                                   clock::SharedClock clock)
    : signers_(std::move(signers)),
      nonces_(nonce::NonceTracker::from_snapshot_with_capacity(std::move(context_id), std::move(clock), {},
                                                               SPENDING_NONCE_CAPACITY)),
      threshold_(threshold) {}

GovernanceClassSSnapshot GovernanceClassS::snapshot() const {
  return {signers_, nonces_.context_id(), executed_, nonces_.entries(), threshold_};
}

void GovernanceClassS::restore(GovernanceClassSSnapshot s, clock::SharedClock clock) {
  // Everything is built before anything is replaced.
  auto tracker = nonce::NonceTracker::from_snapshot_with_capacity(
      std::move(s.tracker_context_id), std::move(clock), std::move(s.spending_nonces), SPENDING_NONCE_CAPACITY);
  signers_ = std::move(s.signers);
  nonces_ = std::move(tracker);
  executed_ = std::move(s.executed_proposals);
  threshold_ = s.threshold;
}

void GovernanceState::decay_participation() {
  participation_cache.clear();
  cooldown_until.clear();
  proposal_timestamps.clear();
  velocity.clear();
}

GovernanceState fresh_governance_state(EngineBox engine, const params::ContextParams& p, std::set<did::DID> members,
                                       std::string context_id, clock::SharedClock clock) {
  std::vector<did::DID> signers;
  std::uint32_t threshold = 0;
  if (const auto* t = std::get_if<params::governance::Threshold>(&p.governance)) {
    signers = t->signers;
    threshold = t->threshold;
  }
  return GovernanceState{
      .engine = std::move(engine),
      .class_s = GovernanceClassS(std::move(signers), threshold, std::move(context_id), std::move(clock)),
      .economic_policy = p.economic_policy,
      .message_pricing = protocol::economy::antispam::ContextMessagePricingConfig::defaults(),
      .antispam = protocol::economy::antispam::TokenBucketLimiter(ANTISPAM_REFILL_PER_KILOSEC, ANTISPAM_BURST),
      .budgets = {},
      .consequence_rules = p.consequence_rules,
      .velocity = protocol::economy::antispam::SenderVelocityTracker(protocol::economy::antispam::VELOCITY_WINDOW_SECS),
      .members = std::move(members),
      .registered_outlets = {},
      .outlet_interfaces = {},
      .deadlock = {},
      .pending_ceiling_modification = std::nullopt,
      .pending_economic_policy_change = std::nullopt,
      .participation_cache = {},
      .cooldown_until = {},
      .proposal_timestamps = {},
  };
}

}  // namespace qor::runtime::context::state
