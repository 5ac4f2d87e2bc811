#include "runtime/context/state/governance_state.h"

#include <gtest/gtest.h>

#include "runtime/context/state/action_result.h"

namespace qor::runtime::context::state {
namespace {

namespace pgov = protocol::context::params::governance;
namespace nonce = protocol::crypto::ucan::nonce;
using did::DID;

constexpr std::uint64_t GS_NOW = 1'700'000'000;

struct GovStateFixture {
  std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(GS_NOW * 1000);
};

GovernanceState fresh_gov_state(const protocol::context::params::GovernanceModel& model, GovStateFixture& f) {
  protocol::context::params::ContextParams p;
  p.governance = model;
  auto engine = create_governance_engine(model, DID::from("did:dht:admin"), nullptr);
  return fresh_governance_state(std::move(engine.value()), p, {DID::from("did:dht:admin")}, "ctx", f.clock);
}

TEST(FreshGovernanceState, ClassSFollowsTheModel) {
  GovStateFixture f;
  auto single = fresh_gov_state(pgov::SingleAdmin{}, f);
  EXPECT_TRUE(single.class_s.signers().empty());
  EXPECT_EQ(single.class_s.threshold(), 0u);
  EXPECT_EQ(single.class_s.spending_nonces().context_id(), "ctx");
  EXPECT_EQ(single.class_s.spending_nonces().capacity(), SPENDING_NONCE_CAPACITY);
  EXPECT_TRUE(single.class_s.executed_proposals().empty());
  EXPECT_EQ(single.message_pricing, protocol::economy::antispam::ContextMessagePricingConfig::defaults());
  EXPECT_EQ(single.antispam.refill_per_kilosec(), 200u);
  EXPECT_EQ(single.antispam.burst(), 10u);
  EXPECT_EQ(single.velocity.window_secs(), 60u);
  EXPECT_EQ(single.members.size(), 1u);

  const std::vector<DID> signers{DID::from("did:dht:a"), DID::from("did:dht:b")};
  auto threshold = fresh_gov_state(pgov::Threshold{2, signers}, f);
  EXPECT_EQ(threshold.class_s.signers(), signers);
  EXPECT_EQ(threshold.class_s.threshold(), 2u);
}

TEST(GovernanceClassS, RestoreUndoesAFailedChange) {
  GovStateFixture f;
  GovernanceClassS part({DID::from("did:dht:a")}, 1, "ctx", f.clock);
  const std::string kept = nonce::generate_nonce(*f.clock);
  ASSERT_TRUE(part.spending_nonces().check_and_record(kept, GS_NOW + 60, "did:dht:issuer"));
  part.executed_proposals()[Id32{1}] = GS_NOW;
  const auto before = part.snapshot();

  // A change that then fails: new nonce, new executed proposal.
  const std::string added = nonce::generate_nonce(*f.clock);
  ASSERT_TRUE(part.spending_nonces().check_and_record(added, GS_NOW + 60, "did:dht:issuer"));
  part.executed_proposals()[Id32{2}] = GS_NOW;
  f.clock->advance_secs(10);
  part.restore(before, f.clock);

  EXPECT_EQ(part.snapshot(), before);
  EXPECT_EQ(part.spending_nonces().check_replay(kept).error().to_string(), "nonce reused: " + kept);
  EXPECT_TRUE(part.spending_nonces().check_replay(added));
  EXPECT_EQ(part.spending_nonces().capacity(), SPENDING_NONCE_CAPACITY);

  // Restored a day later, the kept nonce has aged out of its window.
  f.clock->advance_secs(nonce::RETENTION_SECS + 1);
  part.restore(before, f.clock);
  EXPECT_TRUE(part.snapshot().spending_nonces.empty());
  EXPECT_EQ(part.executed_proposals().size(), 1u);
}

TEST(GovernanceState, DecayClearsParticipationOnly) {
  GovStateFixture f;
  auto s = fresh_gov_state(pgov::SingleAdmin{}, f);
  const DID bob = DID::from("did:dht:bob");
  s.participation_cache["did:dht:bob"] = {};
  s.cooldown_until[0] = GS_NOW + 60;
  s.proposal_timestamps["did:dht:bob"] = {GS_NOW};
  s.velocity.record_message(bob, GS_NOW);
  s.budgets.grant(bob, protocol::economy::types::Amount(50));
  s.class_s.executed_proposals()[Id32{7}] = GS_NOW;
  s.decay_participation();
  EXPECT_TRUE(s.participation_cache.empty());
  EXPECT_TRUE(s.cooldown_until.empty());
  EXPECT_TRUE(s.proposal_timestamps.empty());
  EXPECT_EQ(s.velocity.get_velocity(bob, GS_NOW), 0u);
  EXPECT_EQ(s.budgets.remaining(bob), protocol::economy::types::Amount(50));
  EXPECT_EQ(s.class_s.executed_proposals().size(), 1u);
}

TEST(GovernanceActionResult, DebugTexts) {
  namespace ar = action_result;
  using protocol::context::governance::AccessScope;
  const DID bob = DID::from("did:dht:bob");
  protocol::context::broadcast::AuthorKeyRotation rotation{
      "did:dht:author", 3, protocol::crypto::sender_keys::broadcast::BroadcastKey({}, 3, "did:dht:author")};
  const std::pair<GovernanceActionResult, std::string> cases[] = {
      {ar::Executed{}, "Executed"},
      {ar::ContextTombstoned{}, "ContextTombstoned"},
      {ar::MemberRemoved{}, "MemberRemoved"},
      {ar::MemberAdded{{util::Bytes(512, 7)}, {util::Bytes(3, 1)}},
       "MemberAdded { welcome_bytes: [512 bytes, REDACTED], commit_bytes: [3 bytes, REDACTED] }"},
      {ar::SubscriberUnbanned{bob}, R"(SubscriberUnbanned { did: DID("did:dht:bob") })"},
      {ar::SuspendMemberResult{bob, {protocol::context::roles::capability::MessagesWrite{}}},
       R"(MemberSuspended(SuspendMemberResult { did: DID("did:dht:bob"), capabilities: [MessagesWrite] }))"},
      {ar::RevokeResult{bob, AccessScope::Read, 2},
       R"(AccessRevoked(RevokeResult { did: DID("did:dht:bob"), access: Read, rotated_author_count: 2 }))"},
      {ar::ContentKeysRotatedResult{"leak"}, R"(ContentKeysRotated(ContentKeysRotatedResult { reason: Some("leak") }))"},
      {ar::GovernanceReconfiguredResult{4}, "GovernanceReconfigured(GovernanceReconfiguredResult { changes_applied: 4 })"},
      {ar::GovernanceBanResult{"did:dht:bob", {rotation}, AccessScope::Both},
       R"(SubscriberBanned(GovernanceBanResult { banned_did: "did:dht:bob", rotated_authors: [AuthorKeyRotation { )"
       R"(author_did: "did:dht:author", new_epoch: 3, new_key: [REDACTED] }], scope: Both }))"},
      {ar::MigrationProposedResult{"ab", 9},
       R"(MigrationProposed(MigrationProposedResult { destination_context_id: "ab", grace_period_end: 9 }))"},
  };
  for (const auto& [result, text] : cases) EXPECT_EQ(debug_text(result), text);
}

}  // namespace
}  // namespace qor::runtime::context::state
