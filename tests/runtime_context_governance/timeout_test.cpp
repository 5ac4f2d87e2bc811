#include "runtime/context/governance/timeout.h"

#include "../protocol_governance/engine_fixture.h"
#include "protocol/governance/majority.h"
#include "protocol/governance/multisig.h"
#include "protocol/governance/single_admin.h"

using namespace engine_fixture;
namespace timeout = qor::runtime::context::governance::timeout;
namespace ev = qor::protocol::context::event;

TEST(GovernanceTimeoutPass, DepartedProposerInvalidatesAndResolutionsBecomeEvents) {
  World w(4);
  auto e = gov::MajorityVoteEngine::create(w.dids(), 86'400, 5'000, w.resolver()).value();
  auto by_leaver = e.propose(w[3].did(), extend(1), w.ctx(), w[3].key()).value().proposal.proposal_id;
  auto kept = e.propose(w[0].did(), extend(2), w.ctx(), w[0].key()).value().proposal.proposal_id;
  ASSERT_TRUE(e.approve(kept, w[0].did(), w.ctx(), w[0].key()));
  ASSERT_TRUE(e.approve(kept, w[1].did(), w.ctx(), w[1].key()));
  std::vector<DID> gone{w[3].did()};
  auto events = timeout::process_pending_proposals(e, w.ctx(), gone, {});
  EXPECT_EQ(e.get_proposal(by_leaver)->status, gov::ProposalStatus(gov::ProposalStatus::Invalidated{"proposer departed the context"}));
  EXPECT_EQ(e.get_proposal(kept)->status, APPROVED);  // 2 of the 3 remaining
  auto out = timeout::translate_timeout_events(events, 9, {}, false);
  ASSERT_EQ(out.size(), 2u);
  std::map<gov::ProposalId, std::string> summaries;
  for (const auto& o : out) {
    const auto& t = std::get<ev::ProposalTimedOut>(o);
    EXPECT_EQ(t.resulting_epoch, 9u);
    summaries[t.proposal_id] = t.resolution_summary;
  }
  EXPECT_EQ(summaries[kept], "ProposalResolved(Approved)");
  EXPECT_EQ(summaries[by_leaver], "ProposalResolved(Invalidated { reason: \"proposer departed the context\" })");
}

TEST(GovernanceTimeoutPass, TranslationOfActionsAndDeadlocks) {
  gov::GovernanceEvents events;
  gov::ProposalId id{};
  events.push_back(gov::GovernanceEvent::ProposalCreated{id, 1, extend(), DID::from("did:a")});
  events.push_back(gov::GovernanceEvent::VoteWithdrawn{id, DID::from("did:b")});
  events.push_back(gov::GovernanceEvent::ActionExecuted{
      id, gov::action::AddMember{DID::from("did:new"), "member"}, DID::from("did:a"), 5});
  events.push_back(gov::GovernanceEvent::ActionExecuted{id, gov::action::ModifyCeiling{}, DID::from("did:a"), {}});
  std::vector<timeout::DeadlockCondition> conditions{timeout::DeadlockCondition::UnanimityOffline{604'800, DID::from("did:b")}};
  auto out = timeout::translate_timeout_events(events, 3, conditions, false);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(std::get<ev::VoteWithdrawn>(out[0]).voter_did, DID::from("did:b"));
  const auto& added = std::get<ev::GovernanceActionExecuted>(out[1]);
  EXPECT_EQ(added.action_summary, "AddMember");
  EXPECT_EQ(added.target_did, DID::from("did:new"));
  EXPECT_EQ(added.resulting_epoch, 5u);
  EXPECT_EQ(std::get<ev::GovernanceActionExecuted>(out[2]).target_did, std::nullopt);
  EXPECT_EQ(std::get<ev::DeadlockDetected>(out[3]).condition_summary, "UnanimityOffline");
  // Announced once per episode.
  EXPECT_EQ(timeout::translate_timeout_events({}, 3, conditions, true).size(), 0u);
}

TEST(GovernanceTimeoutPass, SingleAdminNeverDeadlocks) {
  World w(2);
  gov::SingleAdminEngine e(w[0].did(), w.resolver());
  timeout::DeadlockDetectionState st;
  auto ctx = w.ctx();
  ctx.members.clear();
  for (int i = 0; i < 5; ++i) timeout::update_detection_state(st, e, ctx, timeout::collect_active_voters(e));
  EXPECT_TRUE(timeout::detect_deadlock(e, ctx, st).empty());
}
