#include "protocol/governance/unanimity.h"

#include "engine_fixture.h"
#include "protocol/governance/conflict.h"
#include "runtime/context/governance/timeout.h"

using namespace engine_fixture;
namespace timeout = qor::runtime::context::governance::timeout;

namespace {

constexpr std::uint64_t UNANIMITY_WINDOW = 172'800;

gov::UnanimityEngine make_unanimity(const World& w) {
  return gov::UnanimityEngine::create(w.dids(), UNANIMITY_WINDOW, w.resolver()).value();
}

gov::ProposalId open_unanimity(gov::UnanimityEngine& e, const World& w, gov::GovernanceAction a = extend(), std::size_t by = 0) {
  auto p = e.propose(w[by].did(), std::move(a), w.ctx(), w[by].key());
  EXPECT_TRUE(p) << p.error().message();
  return p->proposal.proposal_id;
}

}  // namespace

TEST(UnanimityEngine, Table) {
  run_table({
      {"construction refuses what it cannot run",
       [] {
         World w(1);
         EXPECT_EQ(gov::UnanimityEngine::create({}, UNANIMITY_WINDOW, w.resolver()).error().message(),
                   "invalid governance config: voters must be non-empty");
         EXPECT_FALSE(gov::UnanimityEngine::create(w.dids(), 299, w.resolver()));
         EXPECT_TRUE(gov::UnanimityEngine::create(w.dids(), 604'800, w.resolver()));
       }},
      {"quorum is every voter: n-1 approvals wait, the n-th approves",
       [] {
         World w(3);
         auto e = make_unanimity(w);
         auto p = e.propose(w[0].did(), extend(), w.ctx(), w[0].key()).value();
         EXPECT_EQ(p.proposal.approvals.size(), 1u);  // the proposer's own approval
         EXPECT_EQ(p.events.size(), 2u);
         EXPECT_EQ(p.proposal.voting_deadline, T0 + UNANIMITY_WINDOW);
         const auto id = p.proposal.proposal_id;
         EXPECT_TRUE(e.approve(id, w[1].did(), w.ctx(), w[1].key())->status.is_pending());
         auto last = e.approve(id, w[2].did(), w.ctx(), w[2].key()).value();
         EXPECT_EQ(last.status, APPROVED);
         EXPECT_EQ(last.events.size(), 2u);
         // One rejection breaks unanimity and names the rejector.
         auto id2 = open_unanimity(e, w, extend(2));
         auto r = e.reject(id2, w[2].did(), w.ctx(), w[2].key()).value();
         EXPECT_EQ(r.status, rejected(gov::RejectionReason::UnanimityBroken{w[2].did()}));
         // A single voter approves by proposing.
         World one(1);
         auto solo = make_unanimity(one);
         auto s = solo.propose(one[0].did(), extend(), one.ctx(), one[0].key()).value();
         EXPECT_EQ(s.proposal.status, APPROVED);
         EXPECT_EQ(s.events.size(), 3u);
       }},
      {"a vote by a non-voter is refused",
       [] {
         World w(2);
         auto e = make_unanimity(w);
         auto id = open_unanimity(e, w);
         EXPECT_EQ(e.approve(id, w.outsider.did(), w.ctx(), w.outsider.key()).error().message(),
                   "voter is not eligible: voter is not in the voter set");
         EXPECT_EQ(e.propose(w.outsider.did(), extend(), w.ctx(), w.outsider.key()).error().message(),
                   "voter is not eligible: proposer is not in the voter set");
         EXPECT_EQ(e.withdraw_vote(id, w.outsider.did(), w.ctx()).error().kind, gov::GovernanceErrorKind::NotEligible);
       }},
      {"a duplicate vote is refused; a withdrawn vote may be cast again",
       [] {
         World w(3);
         auto e = make_unanimity(w);
         auto id = open_unanimity(e, w);
         EXPECT_EQ(e.approve(id, w[0].did(), w.ctx(), w[0].key()).error().kind, gov::GovernanceErrorKind::AlreadyVoted);
         auto wd = e.withdraw_vote(id, w[0].did(), w.ctx()).value();
         EXPECT_TRUE(wd.status.is_pending());
         EXPECT_TRUE(wd.events.empty());
         EXPECT_EQ(e.withdraw_vote(id, w[0].did(), w.ctx()).error().message(),
                   "voter is not eligible: voter has not voted on this proposal");
         EXPECT_TRUE(e.approve(id, w[0].did(), w.ctx(), w[0].key()));
       }},
      {"a vote with a bad signature is refused (strict Ed25519)",
       [] {
         World w(3);
         auto e = make_unanimity(w);
         auto id = open_unanimity(e, w);
         EXPECT_EQ(e.reject(id, w[1].did(), w.ctx(), w[0].key()).error().kind, gov::GovernanceErrorKind::InvalidSignature);
         EXPECT_EQ(e.propose(w[1].did(), extend(8), w.ctx(), w[2].key()).error().kind,
                   gov::GovernanceErrorKind::InvalidSignature);
         EXPECT_EQ(e.pending_proposal_ids().size(), 1u);  // nothing stored
         EXPECT_EQ(e.approve(id, w[1].did(), w.ctx(), util::ByteView()).error().kind,
                   gov::GovernanceErrorKind::SigningFailed);
         EXPECT_TRUE(e.get_proposal(id)->rejections.empty());
       }},
      {"the 172,800 s window closes at the deadline on a manual clock",
       [] {
         World w(3);
         auto e = make_unanimity(w);
         auto id = open_unanimity(e, w);
         w.clock->advance_secs(UNANIMITY_WINDOW - 1);
         EXPECT_TRUE(e.approve(id, w[1].did(), w.ctx(), w[1].key()));
         w.clock->advance_secs(1);
         EXPECT_EQ(e.approve(id, w[2].did(), w.ctx(), w[2].key()).error().message(),
                   "voting window has expired for proposal: " + gov::proposal_id_hex(id));
         EXPECT_EQ(e.withdraw_vote(id, w[1].did(), w.ctx()).error().kind,
                   gov::GovernanceErrorKind::VotingWindowExpired);
         EXPECT_TRUE(e.get_proposal(id)->status.is_pending());
         auto r = e.resolve(id, w.ctx()).value();
         EXPECT_EQ(r.status, EXPIRED);
         EXPECT_EQ(r.events.size(), 1u);
       }},
      {"conflicting proposals are both taken; invalidating one leaves the other",
       [] {
         World w(2);
         auto e = make_unanimity(w);
         gov::GovernanceAction a = gov::action::AddSigner{w[1].did()};
         gov::GovernanceAction b = gov::action::RemoveSigner{w[1].did()};
         EXPECT_TRUE(gov::actions_conflict(a, w[0].did(), b, w[1].did()));
         auto ia = open_unanimity(e, w, a);
         auto ib = open_unanimity(e, w, b, 1);
         EXPECT_EQ(e.invalidate_proposal(ib, "conflict").value().size(), 1u);
         EXPECT_EQ(e.invalidate_proposal(ib, "again").error().kind, gov::GovernanceErrorKind::NotPending);
         EXPECT_EQ(e.approve(ia, w[1].did(), w.ctx(), w[1].key())->status, APPROVED);
       }},
      {"deadlock: a voter silent for 7 days while a proposal waits",
       [] {
         World w(3);
         auto e = make_unanimity(w);
         timeout::DeadlockDetectionState st;
         auto id = open_unanimity(e, w);
         ASSERT_TRUE(e.approve(id, w[1].did(), w.ctx(), w[1].key()));
         timeout::update_detection_state(st, e, w.ctx(), timeout::collect_active_voters(e));
         EXPECT_EQ(st.last_seen_secs.size(), 2u);  // never-seen voters are not flagged
         // No pass runs after that: both sightings age.
         w.clock->advance_secs(604'799);
         EXPECT_TRUE(timeout::detect_deadlock(e, w.ctx(), st).empty());
         w.clock->advance_secs(1);
         auto found = timeout::detect_deadlock(e, w.ctx(), st);
         ASSERT_EQ(found.size(), 2u);
         EXPECT_EQ(timeout::kind_name(found[0]), "UnanimityOffline");
         EXPECT_EQ(std::get<timeout::DeadlockCondition::UnanimityOffline>(found[0]).inactive_secs, 604'800u);
         // Once nothing waits for a vote there is no deadlock.
         ASSERT_TRUE(e.resolve(id, w.ctx()));
         EXPECT_TRUE(timeout::detect_deadlock(e, w.ctx(), st).empty());
       }},
      {"snapshot, restore, same decisions",
       [] {
         World w(4);
         auto e = make_unanimity(w);
         auto id = open_unanimity(e, w);
         auto id2 = open_unanimity(e, w, extend(2), 1);
         ASSERT_TRUE(e.approve(id, w[1].did(), w.ctx(), w[1].key()));
         auto restored = round_trip(e, w);
         expect_same(restored->approve(id, w[2].did(), w.ctx(), w[2].key()),
                     e.approve(id, w[2].did(), w.ctx(), w[2].key()));
         expect_same(restored->remove_departed_voter(id, w[3].did(), w.ctx()).map([](auto d) {
           return gov::StatusOutcome{d.status.value_or(PENDING), d.events};
         }),
                     e.remove_departed_voter(id, w[3].did(), w.ctx()).map([](auto d) {
                       return gov::StatusOutcome{d.status.value_or(PENDING), d.events};
                     }));
         EXPECT_EQ(e.get_proposal(id)->status, APPROVED);
         w.clock->advance_secs(UNANIMITY_WINDOW);
         expect_same(restored->resolve(id2, w.ctx()), e.resolve(id2, w.ctx()));
         EXPECT_EQ(restored->list_proposals(), e.list_proposals());
         EXPECT_EQ(restored->checkpoint_cosignature_requirements().required, 3u);
       }},
  });
}
