#include "protocol/governance/multisig.h"

#include "engine_fixture.h"
#include "protocol/governance/conflict.h"
#include "runtime/context/governance/timeout.h"

using namespace engine_fixture;
namespace timeout = qor::runtime::context::governance::timeout;

namespace {

constexpr std::uint64_t THRESHOLD_WINDOW = 86'400;

gov::ThresholdEngine make_threshold(const World& w, std::uint32_t threshold) {
  return gov::ThresholdEngine::create(w.dids(), threshold, THRESHOLD_WINDOW, w.resolver()).value();
}

gov::ProposalId open_threshold(gov::ThresholdEngine& e, const World& w, gov::GovernanceAction a = extend(), std::size_t by = 0) {
  auto p = e.propose(w[by].did(), std::move(a), w.ctx(), w[by].key());
  EXPECT_TRUE(p) << p.error().message();
  return p->proposal.proposal_id;
}

}  // namespace

TEST(ThresholdEngine, Table) {
  run_table({
      {"construction refuses what it cannot run",
       [] {
         World w(3);
         EXPECT_EQ(gov::ThresholdEngine::create({}, 1, THRESHOLD_WINDOW, w.resolver()).error().message(),
                   "invalid governance config: signers must be non-empty");
         EXPECT_EQ(gov::ThresholdEngine::create(w.dids(), 4, THRESHOLD_WINDOW, w.resolver()).error().message(),
                   "invalid governance config: threshold must be in [1, 3], got 4");
         EXPECT_EQ(gov::ThresholdEngine::create(w.dids(), 0, THRESHOLD_WINDOW, w.resolver()).error().message(),
                   "invalid governance config: threshold must be in [1, 3], got 0");
         EXPECT_FALSE(gov::ThresholdEngine::create(w.dids(), 3, 604'801, w.resolver()));
         EXPECT_TRUE(gov::ThresholdEngine::create(w.dids(), 3, 300, w.resolver()));
       }},
      {"the threshold reached and missed at its boundary",
       [] {
         for (std::uint32_t t = 1; t <= 5; ++t) {
           SCOPED_TRACE("threshold " + std::to_string(t));
           World w(5);
           auto e = make_threshold(w, t);
           auto id = open_threshold(e, w);
           for (std::uint32_t i = 1; i + 1 < t; ++i) {
             EXPECT_TRUE(e.approve(id, w[i].did(), w.ctx(), w[i].key())->status.is_pending());
           }
           if (t > 1) {
             EXPECT_TRUE(e.get_proposal(id)->status.is_pending());  // t - 1 approvals
             EXPECT_EQ(e.approve(id, w[t - 1].did(), w.ctx(), w[t - 1].key())->status, APPROVED);
           } else {
             EXPECT_EQ(e.get_proposal(id)->status, APPROVED);  // the proposer alone
           }
           // Rejections: 5 - t of them leave the threshold reachable, one more does not.
           if (t > 1) {
             auto id2 = open_threshold(e, w, extend(2));
             for (std::uint32_t i = 1; i <= 5 - t; ++i) {
               EXPECT_TRUE(e.reject(id2, w[i].did(), w.ctx(), w[i].key())->status.is_pending());
             }
             if (5 - t + 1 < 5) {
               auto last = e.reject(id2, w[5 - t + 1].did(), w.ctx(), w[5 - t + 1].key()).value();
               EXPECT_EQ(last.status, rejected(gov::RejectionReason::ApprovalImpossible{}));
             }
           }
         }
       }},
      {"a vote by a non-signer is refused",
       [] {
         World w(3);
         auto e = make_threshold(w, 2);
         auto id = open_threshold(e, w);
         EXPECT_EQ(e.approve(id, w.outsider.did(), w.ctx(), w.outsider.key()).error().message(),
                   "voter is not eligible: voter is not in the signer set");
         EXPECT_EQ(e.propose(w.outsider.did(), extend(), w.ctx(), w.outsider.key()).error().message(),
                   "voter is not eligible: proposer is not in the signer set");
       }},
      {"a duplicate vote is refused",
       [] {
         World w(3);
         auto e = make_threshold(w, 3);
         auto id = open_threshold(e, w);
         ASSERT_TRUE(e.approve(id, w[1].did(), w.ctx(), w[1].key()));
         EXPECT_EQ(e.reject(id, w[1].did(), w.ctx(), w[1].key()).error().kind, gov::GovernanceErrorKind::AlreadyVoted);
         EXPECT_EQ(e.get_proposal(id)->approvals.size(), 2u);
         EXPECT_TRUE(e.get_proposal(id)->rejections.empty());
       }},
      {"a vote with a bad signature is refused (strict Ed25519)",
       [] {
         World w(3);
         auto e = make_threshold(w, 2);
         auto id = open_threshold(e, w);
         EXPECT_EQ(e.approve(id, w[1].did(), w.ctx(), w.outsider.key()).error().kind,
                   gov::GovernanceErrorKind::InvalidSignature);
         qor::did::PublicKey small_order{};
         small_order[0] = 1;
         (*w.directory)[w[2].did()] = small_order;
         EXPECT_EQ(e.approve(id, w[2].did(), w.ctx(), w[2].key()).error().kind,
                   gov::GovernanceErrorKind::InvalidSignature);
         EXPECT_EQ(e.get_proposal(id)->approvals.size(), 1u);
         // Checkpoint cosignatures go through the same strict check.
         gov::Hash32 digest{};
         digest.fill(3);
         auto sig = primitives::ed25519_sign(w[1].key(), digest).value();
         std::vector<gov::CosignedCheckpoint> cos{{w[1].did(), sig}};
         EXPECT_EQ(e.validate_checkpoint_cosignatures(cos, digest).value(),
                   gov::CheckpointAttestationStatus::PartiallyAttested);
         cos.push_back({w[0].did(), primitives::ed25519_sign(w[0].key(), digest).value()});
         EXPECT_EQ(e.validate_checkpoint_cosignatures(cos, digest).value(),
                   gov::CheckpointAttestationStatus::FullyAttested);
         cos[1].signature[0] ^= 1;
         EXPECT_EQ(e.validate_checkpoint_cosignatures(cos, digest).error().kind,
                   gov::GovernanceErrorKind::VerificationFailed);
         cos[1].signature.pop_back();
         EXPECT_EQ(e.validate_checkpoint_cosignatures(cos, digest).error().message(),
                   "vote verification failed: invalid signature length");
         cos[1] = cos[0];
         EXPECT_EQ(e.validate_checkpoint_cosignatures(cos, digest).error().message(),
                   "voter is not eligible: duplicate cosignature from " + w[1].did().as_str());
       }},
      {"the window closes at the deadline on a manual clock",
       [] {
         World w(3);
         auto e = make_threshold(w, 3);
         auto id = open_threshold(e, w);
         w.clock->advance_secs(THRESHOLD_WINDOW);
         EXPECT_EQ(e.approve(id, w[1].did(), w.ctx(), w[1].key()).error().kind,
                   gov::GovernanceErrorKind::VotingWindowExpired);
         EXPECT_EQ(e.resolve(id, w.ctx())->status, EXPIRED);
         EXPECT_TRUE(e.resolve(id, w.ctx())->events.empty());
       }},
      {"conflicting proposals: each is decided on its own",
       [] {
         World w(3);
         auto e = make_threshold(w, 2);
         gov::GovernanceAction up = gov::action::ModifyThreshold{3};
         gov::GovernanceAction down = gov::action::ModifyThreshold{1};
         auto a = open_threshold(e, w, up);
         auto b = open_threshold(e, w, down, 1);
         EXPECT_TRUE(gov::actions_conflict(up, w[0].did(), down, w[1].did()));
         EXPECT_EQ(e.reject(b, w[2].did(), w.ctx(), w[2].key())->status, PENDING);
         EXPECT_EQ(e.approve(a, w[2].did(), w.ctx(), w[2].key())->status, APPROVED);
         EXPECT_EQ(e.invalidate_proposal(b, "lost the conflict").value().size(), 1u);
       }},
      {"deadlock: fewer signers present than the threshold, proposals or not",
       [] {
         World w(4);
         auto e = make_threshold(w, 3);
         timeout::DeadlockDetectionState st;
         auto ctx = w.ctx();
         EXPECT_TRUE(timeout::detect_deadlock(e, ctx, st).empty());
         ctx.members.resize(2);  // the last two signers left
         auto found = timeout::detect_deadlock(e, ctx, st);
         ASSERT_EQ(found.size(), 1u);
         const auto& t = std::get<timeout::DeadlockCondition::ThresholdInsufficient>(found[0]);
         EXPECT_EQ(t.available_signers, 2u);
         EXPECT_EQ(t.missing_signers, (std::vector<DID>{w[2].did(), w[3].did()}));
         auto e2 = make_threshold(w, 2);
         EXPECT_TRUE(timeout::detect_deadlock(e2, ctx, st).empty());
         // The pass removes the departed from a pending proposal; the first
         // rejection after that rejects (fewer signers than threshold 3 left).
         auto id = open_threshold(e, w);
         std::vector<DID> gone{w[2].did(), w[3].did()};
         timeout::process_pending_proposals(e, ctx, gone, {});
         EXPECT_EQ(e.eligible_voters().size(), 2u);
         EXPECT_EQ(e.reject(id, w[1].did(), w.ctx(), w[1].key())->status,
                   rejected(gov::RejectionReason::ApprovalImpossible{}));
       }},
      {"snapshot, restore, same decisions",
       [] {
         World w(4);
         auto e = make_threshold(w, 3);
         auto id = open_threshold(e, w);
         auto id2 = open_threshold(e, w, extend(5), 2);
         ASSERT_TRUE(e.approve(id, w[1].did(), w.ctx(), w[1].key()));
         ASSERT_TRUE(e.reject(id2, w[3].did(), w.ctx(), w[3].key()));
         auto restored = round_trip(e, w);
         EXPECT_EQ(restored->model_config(), e.model_config());
         expect_same(restored->withdraw_vote(id, w[1].did(), w.ctx()), e.withdraw_vote(id, w[1].did(), w.ctx()));
         expect_same(restored->approve(id, w[2].did(), w.ctx(), w[2].key()),
                     e.approve(id, w[2].did(), w.ctx(), w[2].key()));
         expect_same(restored->approve(id, w[1].did(), w.ctx(), w[1].key()),
                     e.approve(id, w[1].did(), w.ctx(), w[1].key()));
         expect_same(restored->reject(id2, w[1].did(), w.ctx(), w[1].key()),
                     e.reject(id2, w[1].did(), w.ctx(), w[1].key()));
         EXPECT_EQ(restored->list_proposals(), e.list_proposals());
       }},
  });
}
