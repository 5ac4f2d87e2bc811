// TTL expiry resumes where it stopped: after a failure at any step, and
// after a restart from the persisted snapshot, it finishes with the keys
// destroyed once, one ContextExpired leaf and a durable Expired state; and
// the context never comes back Active.
#include <gtest/gtest.h>

#include "fixture.h"

namespace qor::runtime::ttl_close::testing {
namespace {

enum class Fault { GroupDestroy, SenderKeyDestroy, Persist, Append, LogUnreadable, RelayStall };

void inject(Rig& rig, Fault f, bool on) {
  switch (f) {
    case Fault::GroupDestroy: rig.keys->fail_group = on; break;
    case Fault::SenderKeyDestroy: rig.keys->fail_sender = on; break;
    case Fault::Persist: rig.snapshots->fail = on; break;
    case Fault::Append: rig.log->fail_append = on; break;
    case Fault::LogUnreadable: rig.log->unreadable = on; break;
    case Fault::RelayStall: rig.relays->stall_ms = on ? 300 : 0; break;
  }
}

TEST(TtlExpiry, ResumesAfterAFailureAtEachStep) {
  struct Case {
    std::string name;
    Fault fault;
    std::uint8_t steps_after_failure;
    bool restart;  // the actor is rebuilt from storage before the retry, its progress lost
  };
  const Case cases[] = {
      {"group destruction fails", Fault::GroupDestroy, 1 | 4 | 8, false},
      {"sender key destruction fails", Fault::SenderKeyDestroy, 1 | 2 | 8, false},
      {"terminal persist fails (before any key goes)", Fault::Persist, 1, false},
      {"leaf append fails", Fault::Append, 1 | 2 | 4, false},
      {"event log unreadable", Fault::LogUnreadable, 0, false},
      {"group destruction fails, then restart", Fault::GroupDestroy, 1 | 4 | 8, true},
      {"terminal persist fails, then restart", Fault::Persist, 1, true},
      {"leaf append fails, then restart", Fault::Append, 1 | 2 | 4, true},
      {"relay deletion over its budget", Fault::RelayStall, 15, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(std::chrono::milliseconds(50));
    auto deps = rig.deps();
    auto s = rig.state();
    inject(rig, c.fault, true);
    auto first = rig.run(rig.handlers->ttl_expiry(s, deps, 0));
    EXPECT_EQ(first.steps, c.steps_after_failure) << first.text();
    if (rig.keys->groups_destroyed + rig.keys->senders_destroyed > 0) {
      EXPECT_EQ(rig.persisted_state(), ContextState::Expired) << "keys went before Expired was durable";
    }
    if (c.fault == Fault::LogUnreadable) {
      EXPECT_EQ(s.handle.state(), ContextState::Active) << "nothing decided without the log";
      EXPECT_EQ(rig.keys->groups_destroyed + rig.keys->senders_destroyed, 0);
      EXPECT_TRUE(s.ttl_deadline()) << "re-armed for a later attempt";
    }
    if (c.fault != Fault::RelayStall) {
      ASSERT_FALSE(rig.event_kinds().empty());
      EXPECT_EQ(rig.event_kinds().back(), "ExpiryFailed");
    }
    if (c.fault == Fault::Persist) {
      EXPECT_EQ(rig.leaves(EventType::ContextExpired), 0u) << "no leaf before durability";
    }
    inject(rig, c.fault, false);

    std::uint8_t progress = first.steps;
    std::optional<actor::PerContextState> restarted;
    if (c.restart) {
      restarted.emplace(rig.state(rig.snapshots->get(CONTEXT)));
      progress = 0;
    }
    auto& live = restarted ? *restarted : s;
    auto second = rig.run(rig.handlers->ttl_expiry(live, deps, progress));
    EXPECT_EQ(second.steps, ALL_STEPS) << second.text();
    EXPECT_FALSE(second.persist_error);
    EXPECT_EQ(live.handle.state(), ContextState::Expired);
    EXPECT_EQ(rig.persisted_state(), ContextState::Expired);
    EXPECT_EQ(rig.leaves(EventType::ContextExpired), 1u);
    ASSERT_FALSE(rig.event_kinds().empty());
    EXPECT_EQ(rig.event_kinds().back(), "Expired");
    if (!c.restart) {
      EXPECT_EQ(rig.keys->groups_destroyed, 1);
      EXPECT_EQ(rig.keys->senders_destroyed, 1);
    }
    // A third run (its reply lost) changes nothing more.
    auto third = rig.run(rig.handlers->ttl_expiry(live, deps, 0));
    EXPECT_EQ(third.steps, ALL_STEPS);
    EXPECT_EQ(rig.leaves(EventType::ContextExpired), 1u);
  }
}

TEST(TtlExpiry, RefusalsAsATable) {
  struct Case {
    std::string name;
    std::function<void(Rig&, actor::PerContextState&)> setup;
    std::string failure;  // beginning of the first failure text
  };
  const Case cases[] = {
      {"no TTL", [](Rig& r, actor::PerContextState&) { r.with_ttl = false; },
       "TTL expiry aborted: the single-source convergent deadline is None"},
      {"deadline not reached (extended elsewhere)", [](Rig& r, actor::PerContextState&) { r.clock->advance_secs(0); r.clock->set_secs(CREATED + TTL - 1); },
       "TTL deadline 1003600 not reached"},
      {"closing context", [](Rig&, actor::PerContextState& s) { (void)s.handle.transition_to(ContextState::Closing); },
       "context is in Closing state, expected Active or Expired for TTL expiry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto deps = rig.deps();
    auto probe = rig.state();
    c.setup(rig, probe);
    auto s = rig.state();
    if (probe.handle.state() != ContextState::Active) (void)s.handle.transition_to(probe.handle.state());
    const auto before = s.handle.state();
    auto out = rig.run(rig.handlers->ttl_expiry(s, deps, 0));
    EXPECT_TRUE(out.aborted);
    ASSERT_FALSE(out.failures.empty());
    EXPECT_EQ(out.failures[0].rfind(c.failure, 0), 0u) << out.failures[0];
    EXPECT_EQ(s.handle.state(), before);
    EXPECT_EQ(rig.keys->groups_destroyed + rig.keys->senders_destroyed, 0);
    EXPECT_EQ(rig.leaves(EventType::ContextExpired), 0u);
    EXPECT_FALSE(rig.persisted_state());
    EXPECT_TRUE(rig.event_kinds().empty());
  }
}

TEST(TtlExpiry, FullScopeKeepsKeysAndRelaysAndStampsTheLeafWithTheDeadline) {
  Rig rig;
  rig.scope = MemoryScope::Full;
  auto deps = rig.deps();
  auto s = rig.state();
  rig.clock->advance_secs(500);
  auto out = rig.run(rig.handlers->ttl_expiry(s, deps, 0));
  EXPECT_EQ(out.steps, ALL_STEPS);
  EXPECT_EQ(rig.keys->groups_destroyed + rig.keys->senders_destroyed, 0);
  EXPECT_EQ(rig.relays->deletions, 0);
  auto entries = *rig.log->event_log_entries(context::context_id_to_bytes(CONTEXT));
  EXPECT_EQ(entries.back().event_type, EventType::ContextExpired);
  EXPECT_EQ(entries.back().timestamp, CREATED + TTL);
  EXPECT_EQ(entries.back().actor_did, "system:timer");
}

}  // namespace
}  // namespace qor::runtime::ttl_close::testing
