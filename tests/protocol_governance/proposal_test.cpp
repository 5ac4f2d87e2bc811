#include <gtest/gtest.h>

#include <algorithm>

#include "action_fixtures.h"
#include "protocol/governance/proposal.h"

using namespace fixtures;

namespace {

gov::GovernanceProposal sample_proposal() {
  gov::GovernanceProposal p;
  p.proposal_id = pid(7);
  p.context_id = std::string(64, 'a');
  p.proposer_did = did("did:p");
  p.action = act::ChangeRole{did("did:m"), "moderator"};
  p.status = gov::ProposalStatus::Rejected{gov::RejectionReason::UnanimityBroken{did("did:r")}};
  p.created_at = 1700000000;
  p.voting_deadline = 1700086400;
  p.approvals = {gov::SignedVote{did("did:a"), gov::VoteType::Approve, 1700000001, util::Bytes(64, 1)}};
  p.rejections = {gov::SignedVote{did("did:r"), gov::VoteType::Reject, 1700000002, util::Bytes(63, 2)}};
  p.created_at_epoch = 12;
  return p;
}

}  // namespace

TEST(GovernanceProposal, RoundTripsInEveryForm) {
  auto p = sample_proposal();
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    for (bool as_bin : {false, true}) {
      auto back = record::from_msgpack<gov::GovernanceProposal>(*record::to_msgpack(p, {form, as_bin}));
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(*back, p);
    }
  }
  auto json = *record::to_json_string(p);
  EXPECT_NE(json.find(R"("action":{"ChangeRole":{"did":"did:m","new_role":"moderator"}})"), std::string::npos) << json;
  EXPECT_EQ(*record::from_json<gov::GovernanceProposal>(json), p);
  gov::GovernanceProposal copy = p;
  std::get<act::ChangeRole>(copy.action).new_role = "x";
  copy.approvals.clear();
  EXPECT_EQ(std::get<act::ChangeRole>(p.action).new_role, "moderator");
  EXPECT_EQ(p.approvals.size(), 1u);
}

TEST(GovernanceProposal, ReadingForms) {
  auto p = sample_proposal();
  // An unknown key is read past and gone when written again.
  auto named = *record::to_msgpack(p);
  util::Bytes extended = named;
  extended[0] = 0x8b;  // 11 entries
  auto more = cat({str("later_field"), arr(1), map(0)});
  extended.insert(extended.end(), more.begin(), more.end());
  auto back = record::from_msgpack<gov::GovernanceProposal>(extended);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*record::to_msgpack(*back), named);

  // Positional: ten elements, the epoch may be nil; nine fail.
  auto positional = *record::to_msgpack(p, {record::Form::Positional});
  ASSERT_EQ(positional[0], 0x9a);
  util::Bytes no_epoch(positional.begin(), positional.end() - 1);
  no_epoch.push_back(0xc0);
  auto without = record::from_msgpack<gov::GovernanceProposal>(no_epoch);
  ASSERT_TRUE(without) << without.error().message;
  EXPECT_FALSE(without->created_at_epoch);
  util::Bytes nine(positional.begin(), positional.end() - 1);
  nine[0] = 0x99;
  EXPECT_EQ(record::from_msgpack<gov::GovernanceProposal>(nine).error().message,
            "invalid length 9, expected struct GovernanceProposal with 10 elements");

  // A stored action that names no kind fails the whole proposal.
  auto bad_action = *record::to_msgpack(p, {record::Form::Positional});
  auto at = std::search(bad_action.begin(), bad_action.end(), std::begin("ChangeRole"), std::end("ChangeRole") - 1);
  ASSERT_NE(at, bad_action.end());
  *at = 'c';
  EXPECT_EQ(record::from_msgpack<gov::GovernanceProposal>(bad_action).error().message.rfind("unknown variant `changeRole`", 0),
            0u);
  EXPECT_EQ(record::from_msgpack<gov::GovernanceProposal>(u(5)).error().message,
            "invalid type: integer `5`, expected struct GovernanceProposal");
}
