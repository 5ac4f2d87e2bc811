#include "protocol/governance/majority.h"

#include "engine_fixture.h"
#include "protocol/governance/conflict.h"
#include "protocol/governance/vote.h"
#include "runtime/context/governance/timeout.h"

using namespace engine_fixture;
namespace timeout = qor::runtime::context::governance::timeout;

namespace {

constexpr std::uint64_t WINDOW = 86'400;

gov::MajorityVoteEngine make(const World& w, std::uint32_t bps = 5'000) {
  return gov::MajorityVoteEngine::create(w.dids(), WINDOW, bps, w.resolver()).value();
}

// A pending proposal by member 0.
gov::ProposalId open(gov::MajorityVoteEngine& e, const World& w, gov::GovernanceAction a = extend()) {
  auto p = e.propose(w[0].did(), std::move(a), w.ctx(), w[0].key());
  EXPECT_TRUE(p) << p.error().message();
  return p->proposal.proposal_id;
}

void votes(gov::MajorityVoteEngine& e, const World& w, const gov::ProposalId& id, std::size_t approvals,
           std::size_t rejections) {
  for (std::size_t i = 0; i < approvals; ++i) ASSERT_TRUE(e.approve(id, w[i].did(), w.ctx(), w[i].key()));
  for (std::size_t i = approvals; i < approvals + rejections; ++i) {
    ASSERT_TRUE(e.reject(id, w[i].did(), w.ctx(), w[i].key()));
  }
}

std::uint64_t quorum(std::uint64_t n, std::uint64_t bps) { return (n * bps + 9'999) / 10'000; }

}  // namespace

TEST(MajorityVoteEngine, Table) {
  run_table({
      {"construction refuses what it cannot run",
       [] {
         World w(2);
         auto none = gov::MajorityVoteEngine::create({}, WINDOW, 5'000, w.resolver());
         EXPECT_EQ(none.error().message(), "invalid governance config: eligible voters must be non-empty");
         EXPECT_EQ(gov::MajorityVoteEngine::create(w.dids(), 299, 5'000, w.resolver()).error().message(),
                   "invalid governance config: voting_window_secs must be in [300, 604800], got 299");
         EXPECT_FALSE(gov::MajorityVoteEngine::create(w.dids(), 604'801, 5'000, w.resolver()));
         EXPECT_TRUE(gov::MajorityVoteEngine::create(w.dids(), 300, 10'000, w.resolver()));
         EXPECT_EQ(gov::MajorityVoteEngine::create(w.dids(), WINDOW, 0, w.resolver()).error().message(),
                   "invalid governance config: min_participation_bps must be in (0, 10000], got 0");
         EXPECT_FALSE(gov::MajorityVoteEngine::create(w.dids(), WINDOW, 10'001, w.resolver()));
       }},
      {"propose records no vote; immediate majorities on both sides",
       [] {
         World w(4);
         auto e = make(w);
         auto p = e.propose(w[0].did(), extend(), w.ctx(), w[0].key()).value();
         EXPECT_TRUE(p.proposal.approvals.empty());
         ASSERT_EQ(p.events.size(), 1u);
         EXPECT_EQ(p.proposal.voting_deadline, T0 + WINDOW);
         const auto id = p.proposal.proposal_id;
         votes(e, w, id, 2, 0);
         EXPECT_TRUE(e.get_proposal(id)->status.is_pending());  // 4 is not more than 4
         auto third = e.approve(id, w[2].did(), w.ctx(), w[2].key()).value();
         EXPECT_EQ(third.status, APPROVED);
         EXPECT_EQ(third.events.size(), 2u);
         auto id2 = open(e, w, extend(7));
         votes(e, w, id2, 0, 2);
         EXPECT_EQ(e.get_proposal(id2)->status, rejected(gov::RejectionReason::MajorityRejected{}));
       }},
      {"quorum reached and missed at the boundary ceil(n*bps/10000)",
       [] {
         const std::pair<std::size_t, std::uint32_t> configs[] = {{10, 5'000}, {7, 3'000}, {6, 5'000}, {9, 1},
                                                                   {3, 3'334}};
         for (auto [n, bps] : configs) {
           SCOPED_TRACE(std::to_string(n) + " voters, " + std::to_string(bps) + " bps");
           World w(n);
           auto e = make(w, bps);
           const std::size_t q = quorum(n, bps);
           auto at = open(e, w, extend(1));
           auto below = open(e, w, extend(2));
           // Votes that decide nothing before the deadline: approvals stay
           // at most half, any rest are rejections that stay few.
           const std::size_t a = std::min(q, n / 2);
           votes(e, w, at, a, q - a);
           if (q > 0) votes(e, w, below, std::min(q - 1, n / 2), q - 1 - std::min(q - 1, n / 2));
           ASSERT_TRUE(e.get_proposal(at)->status.is_pending());
           w.clock->advance_secs(WINDOW);
           auto reached = e.resolve(at, w.ctx()).value();
           EXPECT_NE(reached.status, rejected(gov::RejectionReason::InsufficientParticipation{}));
           auto missed = e.resolve(below, w.ctx()).value();
           EXPECT_EQ(missed.status, rejected(gov::RejectionReason::InsufficientParticipation{}));
         }
         // The documented cases: 10 voters, 3 approvals and 2 rejections pass
         // the 5000 floor and approve; a tie rejects.
         World w(10);
         auto e = make(w, 4'000);
         auto tie = open(e, w);
         votes(e, w, tie, 2, 2);
         w.clock->advance_secs(WINDOW);
         EXPECT_EQ(e.resolve(tie, w.ctx())->status, rejected(gov::RejectionReason::MajorityRejected{}));
       }},
      {"a vote by a non-voter is refused, also after the deadline",
       [] {
         World w(3);
         auto e = make(w);
         auto id = open(e, w);
         auto r = e.approve(id, w.outsider.did(), w.ctx(), w.outsider.key());
         EXPECT_EQ(r.error().message(), "voter is not eligible: " + w.outsider.did().as_str() + " is not an eligible voter");
         EXPECT_EQ(e.propose(w.outsider.did(), extend(9), w.ctx(), w.outsider.key()).error().kind,
                   gov::GovernanceErrorKind::NotEligible);
         w.clock->advance_secs(WINDOW);
         EXPECT_EQ(e.reject(id, w.outsider.did(), w.ctx(), w.outsider.key()).error().kind,
                   gov::GovernanceErrorKind::NotEligible);
         EXPECT_TRUE(e.get_proposal(id)->status.is_pending());
       }},
      {"a duplicate vote is refused and changes nothing",
       [] {
         World w(5);
         auto e = make(w);
         auto id = open(e, w);
         ASSERT_TRUE(e.approve(id, w[1].did(), w.ctx(), w[1].key()));
         const auto before = *e.get_proposal(id);
         EXPECT_EQ(e.approve(id, w[1].did(), w.ctx(), w[1].key()).error().message(),
                   "voter has already voted on this proposal");
         EXPECT_EQ(e.reject(id, w[1].did(), w.ctx(), w[1].key()).error().kind, gov::GovernanceErrorKind::AlreadyVoted);
         EXPECT_EQ(*e.get_proposal(id), before);
         EXPECT_EQ(e.withdraw_vote(id, w[1].did(), w.ctx()).error().message(),
                   "operation not supported: withdraw_vote is not supported by this governance model");
       }},
      {"a vote with a bad signature is refused (strict Ed25519)",
       [] {
         World w(3);
         auto e = make(w);
         auto id = open(e, w);
         // Signed with another member's key.
         auto r = e.approve(id, w[1].did(), w.ctx(), w[2].key());
         EXPECT_EQ(r.error().message(), "invalid vote signature: voter " + w[1].did().as_str() + " on proposal " +
                                            gov::proposal_id_hex(id));
         // A published key that is a small-order point verifies nothing.
         qor::did::PublicKey small_order{};
         small_order[0] = 1;
         (*w.directory)[w[2].did()] = small_order;
         EXPECT_EQ(e.approve(id, w[2].did(), w.ctx(), w[2].key()).error().kind,
                   gov::GovernanceErrorKind::InvalidSignature);
         w.directory->erase(w[1].did());
         EXPECT_EQ(e.approve(id, w[1].did(), w.ctx(), w[1].key()).error().kind, gov::GovernanceErrorKind::UnknownVoter);
         EXPECT_TRUE(e.get_proposal(id)->approvals.empty());
         // A stored vote whose S is pushed past the group order no longer verifies.
         ASSERT_TRUE(e.approve(id, w[0].did(), w.ctx(), w[0].key()));
         auto vote = e.get_proposal(id)->approvals.front();
         EXPECT_TRUE(gov::verify_vote(id, vote, w[0].public_key()));
         static constexpr std::uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
         unsigned carry = 0;
         for (int i = 0; i < 32; ++i) {
           unsigned s = vote.signature[32 + i] + L[i] + carry;
           vote.signature[32 + i] = static_cast<std::uint8_t>(s);
           carry = s >> 8;
         }
         EXPECT_FALSE(gov::verify_vote(id, vote, w[0].public_key()));
       }},
      {"the voting window closes at the deadline on a manual clock",
       [] {
         World w(4);
         auto e = make(w);
         auto id = open(e, w);
         votes(e, w, id, 2, 0);
         w.clock->advance_secs(WINDOW - 1);
         EXPECT_TRUE(e.resolve(id, w.ctx())->status.is_pending());
         w.clock->advance_secs(1);  // now == deadline: the window is closed
         auto late = e.approve(id, w[2].did(), w.ctx(), w[2].key()).value();
         EXPECT_EQ(late.status, APPROVED);  // 2 of 4 took part: 5000 meets the floor, 2 > 0
         ASSERT_EQ(late.events.size(), 1u);
         EXPECT_EQ(e.get_proposal(id)->approvals.size(), 2u);  // the late vote was not taken
         EXPECT_EQ(e.approve(id, w[2].did(), w.ctx(), w[2].key()).error().kind, gov::GovernanceErrorKind::NotPending);
         EXPECT_TRUE(e.resolve(id, w.ctx())->events.empty());
       }},
      {"conflicting proposals: both are taken, the one invalidated refuses votes",
       [] {
         World w(3);
         auto e = make(w);
         gov::GovernanceAction remove = gov::action::RemoveMember{w[2].did(), std::nullopt};
         gov::GovernanceAction promote = gov::action::ChangeRole{w[2].did(), "admin"};
         auto a = open(e, w, remove);
         auto b = e.propose(w[1].did(), promote, w.ctx(), w[1].key()).value().proposal.proposal_id;
         EXPECT_TRUE(gov::actions_conflict(promote, w[1].did(), remove, w[0].did()));
         EXPECT_EQ(e.pending_proposal_ids().size(), 2u);
         ASSERT_TRUE(e.invalidate_proposal(a, "conflicts with a newer proposal"));
         EXPECT_EQ(e.approve(a, w[1].did(), w.ctx(), w[1].key()).error().message(),
                   "proposal is not pending (current status: Invalidated { reason: \"conflicts with a newer proposal\" })");
         votes(e, w, b, 2, 0);
         EXPECT_EQ(e.get_proposal(b)->status, APPROVED);
       }},
      {"deadlock: unresponsive voters only while proposals wait",
       [] {
         World w(3);
         auto e = make(w, 5'001);
         timeout::DeadlockDetectionState st;
         // Idle: no pass counts against anyone and nothing is deadlocked.
         for (int pass = 0; pass < 5; ++pass) {
           timeout::update_detection_state(st, e, w.ctx(), timeout::collect_active_voters(e));
         }
         EXPECT_TRUE(st.missed_windows.empty());
         EXPECT_TRUE(timeout::detect_deadlock(e, w.ctx(), st).empty());
         auto id = open(e, w);
         ASSERT_TRUE(e.approve(id, w[0].did(), w.ctx(), w[0].key()));
         for (int pass = 0; pass < 2; ++pass) {
           timeout::update_detection_state(st, e, w.ctx(), timeout::collect_active_voters(e));
         }
         EXPECT_TRUE(timeout::detect_deadlock(e, w.ctx(), st).empty());  // 2 missed passes are not 3
         timeout::update_detection_state(st, e, w.ctx(), timeout::collect_active_voters(e));
         auto found = timeout::detect_deadlock(e, w.ctx(), st);
         ASSERT_EQ(found.size(), 1u);
         EXPECT_EQ(timeout::kind_name(found[0]), "MajorityUnresponsive");
         const auto& m = std::get<timeout::DeadlockCondition::MajorityUnresponsive>(found[0]);
         EXPECT_EQ(m.required_votes, 2u);
         EXPECT_EQ(m.available_voters, 1u);
         EXPECT_EQ(m.unresponsive_voters,
                   (std::vector<std::pair<DID, std::uint32_t>>{{w[1].did(), 3}, {w[2].did(), 3}}));
         // A vote clears the voter's count.
         ASSERT_TRUE(e.reject(id, w[1].did(), w.ctx(), w[1].key()));
         timeout::update_detection_state(st, e, w.ctx(), timeout::collect_active_voters(e));
         EXPECT_TRUE(timeout::detect_deadlock(e, w.ctx(), st).empty());
       }},
      {"snapshot, restore, same decisions",
       [] {
         World w(5);
         auto e = make(w);
         auto id = open(e, w);
         auto other = open(e, w, extend(5));
         votes(e, w, id, 2, 1);
         ASSERT_TRUE(e.remove_departed_voter(other, w[4].did(), w.ctx()));
         auto restored = round_trip(e, w);
         EXPECT_EQ(restored->eligible_voters(), e.eligible_voters());
         EXPECT_EQ(restored->model_config(), e.model_config());
         expect_same(restored->approve(id, w[3].did(), w.ctx(), w[3].key()),
                     e.approve(id, w[3].did(), w.ctx(), w[3].key()));
         expect_same(restored->approve(id, w[3].did(), w.ctx(), w[3].key()),
                     e.approve(id, w[3].did(), w.ctx(), w[3].key()));
         w.clock->advance_secs(WINDOW);
         expect_same(restored->resolve(other, w.ctx()), e.resolve(other, w.ctx()));
         EXPECT_EQ(restored->list_proposals(), e.list_proposals());
         // A state naming one proposal twice is refused.
         auto state = gov::engine_state(e);
         state.proposals.push_back(state.proposals.front());
         EXPECT_EQ(gov::restore_engine(state, w.resolver()).error().kind, gov::GovernanceErrorKind::DuplicateProposal);
       }},
      {"departures shrink the voters and can decide",
       [] {
         World w(4);
         auto e = make(w);
         auto id = open(e, w);
         votes(e, w, id, 2, 0);
         auto d = e.remove_departed_voter(id, w[3].did(), w.ctx()).value();
         EXPECT_EQ(d.status, APPROVED);  // 2 of 3
         EXPECT_EQ(e.remove_departed_voter(id, w[2].did(), w.ctx())->status, std::nullopt);
         EXPECT_EQ(e.eligible_voters().size(), 3u);  // a decided proposal leaves the list alone
         EXPECT_EQ(e.checkpoint_cosignature_requirements().required, 2u);
       }},
  });
}
