// Restore: a stored snapshot is checked before anything is installed, an
// unreadable event log refuses the restore, and an MLS state bound to
// another context is refused and removed again.
#include "fixture.h"

#include "runtime/lifecycle/rules.h"

namespace qor::runtime::lifecycle::testing {
namespace {

using context::state::ContextSnapshot;
using protocol::context::ContextErrorKind;
using protocol::context::ContextState;

struct One {
  ScratchDir dir;
  std::shared_ptr<InMemoryBlobHub> hub = std::make_shared<InMemoryBlobHub>();
  TestIdentity alice{"alice-r"};
  std::unique_ptr<Instance> a = std::make_unique<Instance>(dir / "a", std::vector<const TestIdentity*>{&alice}, hub);

  std::string create(std::uint8_t n) {
    std::string id(64, static_cast<char>('0' + n));
    auto r = a->run(a->lifecycle->create_context(CreateRequest{alice.did, encrypted_params(), id, pseudonym(7)}));
    EXPECT_TRUE(r) << r.error().to_string();
    return id;
  }
  void restart() {
    a.reset();
    a = std::make_unique<Instance>(dir / "a", std::vector<const TestIdentity*>{&alice}, hub);
  }
  Result<void> restore(const std::string& id) { return a->run(a->sup->restore_context(id)); }
};

TEST(Restore, StoredSnapshotsThatMustNotComeBack) {
  One t;
  const auto id = t.create(1);
  auto good = t.a->stored(id);
  ASSERT_TRUE(good);
  const std::uint64_t now = 1'700'000'000;
  ASSERT_TRUE(check_snapshot(id, *good, now));
  struct Case {
    std::string name;
    std::function<void(ContextSnapshot&)> change;
    ContextErrorKind kind;
  };
  const Case cases[] = {
      {"closed", [](ContextSnapshot& s) { s.state = ContextState::Closed; }, ContextErrorKind::ContextClosed},
      {"expired", [](ContextSnapshot& s) { s.state = ContextState::Expired; }, ContextErrorKind::ContextExpired},
      {"another id", [](ContextSnapshot& s) { s.context_id = std::string(64, 'f'); }, ContextErrorKind::Persistence},
      {"broadcast routing for a group", [](ContextSnapshot& s) { s.routing = context::state::routing::Broadcast{}; },
       ContextErrorKind::Persistence},
      {"rate limit burst 0",
       [](ContextSnapshot& s) { s.hard_rate_limit_config = protocol::economy::antispam::HardRateLimitConfig{200, 0}; },
       ContextErrorKind::Persistence},
      {"refill out of range",
       [](ContextSnapshot& s) {
         s.hard_rate_limit_config = protocol::economy::antispam::HardRateLimitConfig{2'000'000, 10};
       },
       ContextErrorKind::Persistence},
      {"no creator", [](ContextSnapshot& s) { s.role_state.creator_did.clear(); }, ContextErrorKind::Persistence},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = *good;
    c.change(s);
    auto r = check_snapshot(id, s, now);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
  }
}

TEST(Restore, CooldownsAndProposalSequenceAreSanitised) {
  One t;
  const auto id = t.create(2);
  auto s = *t.a->stored(id);
  const std::uint64_t now = 1'000;
  // No consequence rules: every cooldown names a rule that does not exist.
  s.cooldown_until = {{0, now + 5}, {3, now + 10}};
  s.next_proposal_seq = 0;
  ASSERT_TRUE(check_snapshot(id, s, now));
  EXPECT_TRUE(s.cooldown_until.empty());

  std::unordered_map<std::uint64_t, std::uint64_t> cooldowns{
      {0, now + MAX_COOLDOWN_SECS}, {1, now + MAX_COOLDOWN_SECS + 1}, {2, now}, {3, 5}};
  sanitize_cooldown_until(cooldowns, 3, now, "test");
  EXPECT_EQ(cooldowns, (std::unordered_map<std::uint64_t, std::uint64_t>{
                           {0, now + MAX_COOLDOWN_SECS}, {1, now + MAX_COOLDOWN_SECS}, {2, now}}));
}

TEST(Restore, AClosedContextStaysDownAndAnUnreadableLogRefuses) {
  One t;
  const auto closed = t.create(3);
  const auto unreadable = t.create(4);
  const auto fine = t.create(5);
  t.restart();  // no actor left to write over the stored snapshots
  {
    auto s = *t.a->stored(closed);
    s.state = ContextState::Closed;
    ASSERT_TRUE(t.a->persistence->persist_context(closed, s));
  }
  auto r = t.restore(closed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ContextErrorKind::ContextClosed);
  EXPECT_FALSE(t.a->sup->lookup(closed));

  // A log that cannot be read is never taken for an empty one; nothing of
  // the context is installed.
  t.a->log_store->fail_loads = true;
  auto u = t.restore(unreadable);
  t.a->log_store->fail_loads = false;
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().kind(), ContextErrorKind::Persistence);
  EXPECT_FALSE(t.a->sup->lookup(unreadable));
  EXPECT_FALSE(t.a->mls(t.alice.did)->has_group(context::context_id_to_bytes(unreadable)));

  ASSERT_TRUE(t.restore(fine));
  EXPECT_EQ(t.a->members(fine), std::vector<std::string>{t.alice.did});
  EXPECT_EQ(t.a->event_log->event_log_entries(context::context_id_to_bytes(fine))->size(), 2u);
}

TEST(Restore, AnMlsStateBoundToAnotherContextIsRefusedAndRemoved) {
  One t;
  const auto x = t.create(6);
  const auto y = t.create(7);
  t.restart();
  {
    auto sx = *t.a->stored(x);
    auto sy = *t.a->stored(y);
    ASSERT_FALSE(sx.mls_crypto_state.empty());
    sy.mls_crypto_state = sx.mls_crypto_state;  // X's group under Y's name
    ASSERT_TRUE(t.a->persistence->persist_context(y, sy));
  }
  auto r = t.restore(y);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ContextErrorKind::Persistence);
  EXPECT_NE(r.error().to_string().find("context restore"), std::string::npos) << r.error().to_string();
  EXPECT_FALSE(t.a->mls(t.alice.did)->has_group(context::context_id_to_bytes(y)));
  EXPECT_FALSE(t.a->sup->lookup(y));
  ASSERT_TRUE(t.restore(x));
}

TEST(Restore, AStoredGroupBehindTheSnapshotsEpochIsRefused) {
  One t;
  const auto id = t.create(8);
  t.restart();
  {
    auto s = *t.a->stored(id);
    s.mls_epoch += 5;  // the snapshot says the group went further than its state
    ASSERT_TRUE(t.a->persistence->persist_context(id, s));
  }
  auto r = t.restore(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ContextErrorKind::Persistence);
  EXPECT_FALSE(t.a->mls(t.alice.did)->has_group(context::context_id_to_bytes(id)));
}

}  // namespace
}  // namespace qor::runtime::lifecycle::testing
