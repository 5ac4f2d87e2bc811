#pragma once
// The governance pass a context runs on its periodic tick: departed members
// leave the engine's pending proposals, proposals whose window has ended are
// settled, and a small record of who still takes part in voting tells when
// the governance model can no longer reach a decision (a deadlock). Pure
// functions over the engine; the only state is the caller's
// DeadlockDetectionState, which is never persisted. Engine refusals inside
// the pass are ignored and the pass goes on.
//
// Deadlock kinds:
//   ThresholdInsufficient  fewer configured signers are still members than
//                          the threshold;
//   MajorityUnresponsive   while proposals wait, the voters with 3 or more
//                          missed passes leave fewer available voters than
//                          the quorum ceil(n * min_participation_bps / 10000);
//   UnanimityOffline       while proposals wait, a voter last seen voting
//                          604,800 s (7 days) ago or more.
// A pass with no pending proposal counts as nobody's missed pass, and the
// vote-based kinds need a pending proposal: when nothing waits for a vote,
// nothing is deadlocked, so an idle context never reports its voters as
// unresponsive.
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "did/did.h"
#include "protocol/context/context_event.h"
#include "protocol/governance/engine.h"

namespace qor::runtime::context::governance::timeout {

namespace gov = protocol::context::governance;

inline constexpr std::uint32_t UNRESPONSIVE_MISSED_PASSES = 3;
inline constexpr std::uint64_t UNANIMITY_OFFLINE_SECS = 604'800;
inline constexpr std::string_view PROPOSER_DEPARTED = "proposer departed the context";

struct DeadlockDetectionState {
  std::map<did::DID, std::uint32_t> missed_windows;  // consecutive passes without a vote on a pending proposal
  std::map<did::DID, std::uint64_t> last_seen_secs;  // last pass at which the voter had such a vote
  bool deadlock_reported = false;
  bool operator==(const DeadlockDetectionState&) const = default;
};

namespace deadlock_condition {
struct ThresholdInsufficient {
  std::uint32_t threshold = 0;
  std::uint64_t available_signers = 0;
  std::vector<did::DID> missing_signers;  // signer order
  bool operator==(const ThresholdInsufficient&) const = default;
};
struct MajorityUnresponsive {
  std::uint64_t required_votes = 0;
  std::uint64_t available_voters = 0;
  std::vector<std::pair<did::DID, std::uint32_t>> unresponsive_voters;  // voter order, with missed passes
  bool operator==(const MajorityUnresponsive&) const = default;
};
struct UnanimityOffline {
  std::uint64_t inactive_secs = 0;
  did::DID voter_did;
  bool operator==(const UnanimityOffline&) const = default;
};
}  // namespace deadlock_condition

struct DeadlockCondition : std::variant<deadlock_condition::ThresholdInsufficient,
                                        deadlock_condition::MajorityUnresponsive, deadlock_condition::UnanimityOffline> {
  using variant::variant;
  using ThresholdInsufficient = deadlock_condition::ThresholdInsufficient;
  using MajorityUnresponsive = deadlock_condition::MajorityUnresponsive;
  using UnanimityOffline = deadlock_condition::UnanimityOffline;
};

// "ThresholdInsufficient", "MajorityUnresponsive" or "UnanimityOffline".
std::string_view kind_name(const DeadlockCondition& c);

// Everyone with a vote on a pending proposal, each once.
std::vector<did::DID> collect_active_voters(const gov::GovernanceEngine& engine);

// For each pending proposal in the engine's order: invalidated with
// "proposer departed the context" when its proposer departed; otherwise the
// departed members' votes and eligibility removed (stopping at the first
// removal that decides it), then the queued departed voters', then resolve.
// The events in the order produced.
gov::GovernanceEvents process_pending_proposals(gov::GovernanceEngine& engine, const gov::GovernanceContext& ctx,
                                                std::span<const did::DID> departed,
                                                std::span<const did::DID> queued_departed);

// Counts a missed pass for every eligible voter without a vote on a pending
// proposal and clears the count of everyone with one (noting the time). A
// pass with no pending proposal changes nothing.
void update_detection_state(DeadlockDetectionState& state, const gov::GovernanceEngine& engine,
                            const gov::GovernanceContext& ctx, std::span<const did::DID> active_voters);

// The conditions found, in the order of the rules above.
std::vector<DeadlockCondition> detect_deadlock(const gov::GovernanceEngine& engine, const gov::GovernanceContext& ctx,
                                               const DeadlockDetectionState& state);

// The context events of a pass: a withdrawn vote as VoteWithdrawn, every
// resolution as ProposalTimedOut ("ProposalResolved({status})"), an executed
// action as GovernanceActionExecuted (its kind, and the target DID of the
// twelve kinds that name a member); other engine events are dropped. Then,
// unless the deadlock was already reported, one DeadlockDetected per
// condition. `epoch`: the context's current MLS epoch.
std::vector<protocol::context::ContextEvent> translate_timeout_events(const gov::GovernanceEvents& events,
                                                                      std::uint64_t epoch,
                                                                      std::span<const DeadlockCondition> conditions,
                                                                      bool deadlock_already_reported);

}  // namespace qor::runtime::context::governance::timeout
