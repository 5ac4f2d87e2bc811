#include "runtime/context/persistence/checkpoints.h"

#include <gtest/gtest.h>

#include "primitives/primitives.h"
#include "runtime/context/handle.h"
#include "runtime/context/persistence/merkle_provider.h"

namespace qor::runtime::context::persistence {
namespace {

const std::string CTX(64, 'b');
const ContextId ID = context_id_to_bytes(CTX);

struct Member {
  std::string did;
  primitives::Ed25519KeyPair keys = primitives::ed25519_generate();
  MerkleEventLogProvider log;
  CheckpointState state;
  std::vector<EquivocationAlert> alerts;
  explicit Member(std::string d) : did(std::move(d)) { (void)log.init_event_log(ID); }
  void append(int n, std::uint64_t t0) {
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(log.append_event(ID, EventType::MessageSent, "did:qor:a", util::Bytes{std::uint8_t(i)}, t0 + i));
  }
  ConsistencyCheckpoint checkpoint(std::uint64_t now) {
    return force_create_checkpoint(state, CTX, std::nullopt, did, keys.secret.view(), now, log);
  }
};

struct Pair : ::testing::Test {
  Member alice{"did:qor:alice"}, bob{"did:qor:bob"};
  CompareDeps deps_of(Member& m) {
    CompareDeps d;
    d.is_member = [](std::string_view did) { return did == "did:qor:alice" || did == "did:qor:bob"; };
    d.resolve_active_key = [this](std::string_view did) -> std::optional<std::array<std::uint8_t, 32>> {
      const auto& pk = did == "did:qor:alice" ? alice.keys.public_key : bob.keys.public_key;
      std::array<std::uint8_t, 32> out{};
      std::copy(pk.begin(), pk.end(), out.begin());
      return out;
    };
    d.provider = &m.log;
    d.emit = [&m](const EquivocationAlert& a) { m.alerts.push_back(a); };
    return d;
  }
  CheckpointComparison::Kind compare(Member& receiver, const ConsistencyCheckpoint& c) {
    auto r = compare_remote_checkpoint(receiver.state, deps_of(receiver), CTX, c);
    EXPECT_TRUE(r) << r.error();
    return r ? r->kind : CheckpointComparison::Kind::Consistent;
  }
};

TEST_F(Pair, PruningMemberStaysConsistentWithItsPeer) {
  alice.append(20, 1'690'000'000);
  bob.append(20, 1'690'000'000);
  EXPECT_EQ(compare(bob, alice.checkpoint(1000)), CheckpointComparison::Kind::Consistent);
  protocol::context::governance::PruningPolicy policy;
  policy.size_based = protocol::context::governance::SizeBasedPolicy{5, 0};
  ASSERT_EQ(alice.log.prune_before_checkpoint(ID, 20, policy), 15u);
  EXPECT_EQ(compare(bob, alice.checkpoint(1001)), CheckpointComparison::Kind::Consistent);
  EXPECT_EQ(compare(alice, bob.checkpoint(1001)), CheckpointComparison::Kind::Consistent);
  alice.append(3, 1'690'000'100);
  EXPECT_EQ(compare(bob, alice.checkpoint(1002)), CheckpointComparison::Kind::RemoteAhead);
  bob.append(3, 1'690'000'100);
  EXPECT_EQ(compare(alice, bob.checkpoint(1003)), CheckpointComparison::Kind::Consistent);
  EXPECT_TRUE(alice.alerts.empty());
  EXPECT_TRUE(bob.alerts.empty());
}

TEST_F(Pair, ForgedRootAtTheSameCountRaisesTheAlarmOnce) {
  alice.append(8, 1'690'000'000);
  bob.append(8, 1'690'000'000);
  // A relay shows alice a different history at the same length.
  Member forged{"did:qor:alice"};
  forged.append(8, 1'690'009'000);
  auto c = build_checkpoint(CTX, std::nullopt, "did:qor:alice", alice.keys.secret.view(), 2000, forged.log);
  EXPECT_EQ(c.event_count, 8u);
  EXPECT_EQ(compare(bob, c), CheckpointComparison::Kind::Equivocation);
  ASSERT_EQ(bob.alerts.size(), 1u);
  EXPECT_EQ(bob.alerts[0].remote_sender_did, "did:qor:alice");
  EXPECT_EQ(bob.alerts[0].remote_merkle_root, c.merkle_root);
  EXPECT_EQ(compare(bob, c), CheckpointComparison::Kind::Equivocation);
  EXPECT_EQ(bob.alerts.size(), 1u);  // replay suppressed

  // A signature that does not verify, or a sender that is not a member, changes nothing.
  auto tampered = c;
  tampered.merkle_root[0] ^= 1;
  EXPECT_EQ(compare_remote_checkpoint(bob.state, deps_of(bob), CTX, tampered).error().kind(),
            protocol::context::ContextErrorKind::Crypto);
  auto stranger = c;
  stranger.sender_did = "did:qor:mallory";
  EXPECT_EQ(compare_remote_checkpoint(bob.state, deps_of(bob), CTX, stranger).error().to_string(),
            "member not found: checkpoint sender did:qor:mallory is not a member of context " + CTX);
  EXPECT_EQ(bob.alerts.size(), 1u);
}

TEST(CheckpointDue, EventsOrTimeButNeverWithoutEvents) {
  Member m{"did:qor:alice"};
  struct Case {
    std::uint64_t events, last, now;
    bool due;
  };
  for (auto c : {Case{0, 0, 10'000, false}, Case{50, 1000, 1000, true}, Case{49, 1000, 1599, false},
                 Case{1, 1000, 1600, true}, Case{49, 2000, 1000, false}}) {
    m.state.events_since = c.events;
    m.state.last_time_secs = c.last;
    auto cp = create_checkpoint_if_due(m.state, CTX, std::nullopt, m.did, m.keys.secret.view(), c.now, m.log);
    EXPECT_EQ(cp.has_value(), c.due) << c.events << " " << c.last << " " << c.now;
    if (cp) {
      EXPECT_EQ(m.state.events_since, 0u);
      EXPECT_EQ(m.state.last_time_secs, c.now);
    }
  }
  for (int i = 0; i < 120; ++i) m.checkpoint(5000 + i);
  EXPECT_EQ(m.state.history.size(), CHECKPOINT_HISTORY_MAX);
  EXPECT_EQ(m.state.history.front().timestamp, 5020u);
}

}  // namespace
}  // namespace qor::runtime::context::persistence
