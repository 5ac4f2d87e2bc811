// Extension by consent, the close command and its finalisation: refusals,
// and a finalisation that resumes after each failure and leaves a closed
// record behind instead of deleting it.
#include <gtest/gtest.h>

#include "event_log/payload.h"
#include "fixture.h"

namespace qor::runtime::ttl_close::testing {
namespace {

TEST(TtlCommands, RefusalsAsATable) {
  struct Case {
    std::string name;
    std::function<asio::awaitable<std::string>(Rig&, actor::PerContextState&, const actor::ActorDeps&)> call;
    std::string error;
  };
  auto text = [](auto r) -> std::string { return r ? std::string("ok") : r.error().to_string(); };
  const Case cases[] = {
      {"propose for an identity held elsewhere",
       [&](Rig& r, actor::PerContextState& s, const actor::ActorDeps& d) -> asio::awaitable<std::string> {
         co_return text(co_await r.handlers->propose_ttl_extension(s, d, REMOTE, 3600));
       },
       "permission denied: identity 'did:dht:zremote' is not held by this instance"},
      {"propose by a local identity that is not a member",
       [&](Rig& r, actor::PerContextState& s, const actor::ActorDeps& d) -> asio::awaitable<std::string> {
         d.local_dids->insert("did:dht:zstranger");
         co_return text(co_await r.handlers->propose_ttl_extension(s, d, "did:dht:zstranger", 3600));
       },
       "member not found: did:dht:zstranger"},
      {"reset with nothing agreed",
       [&](Rig& r, actor::PerContextState& s, const actor::ActorDeps& d) -> asio::awaitable<std::string> {
         co_return text(co_await r.handlers->reset_ttl_timer(s, d, OWNER, 3600));
       },
       "permission denied: a TTL reset needs the consent of every member to a pending extension"},
      {"reset with only part of the consent",
       [&](Rig& r, actor::PerContextState& s, const actor::ActorDeps& d) -> asio::awaitable<std::string> {
         (void)co_await r.handlers->propose_ttl_extension(s, d, OWNER, 3600);
         co_return text(co_await r.handlers->reset_ttl_timer(s, d, OWNER, 3600));
       },
       "permission denied: a TTL reset needs the consent of every member to a pending extension"},
      {"reset for another duration than agreed",
       [&](Rig& r, actor::PerContextState& s, const actor::ActorDeps& d) -> asio::awaitable<std::string> {
         (void)co_await r.handlers->propose_ttl_extension(s, d, OWNER, 3600);
         (void)co_await r.handlers->propose_ttl_extension(s, d, MEMBER, 60);
         co_return text(co_await r.handlers->reset_ttl_timer(s, d, OWNER, 999'999));
       },
       "invalid state: the reset asks for 999999 s but the members agreed to 3600 s"},
      {"reset by an identity held elsewhere",
       [&](Rig& r, actor::PerContextState& s, const actor::ActorDeps& d) -> asio::awaitable<std::string> {
         co_return text(co_await r.handlers->reset_ttl_timer(s, d, REMOTE, 3600));
       },
       "permission denied: identity 'did:dht:zremote' is not held by this instance"},
      {"close by an identity held elsewhere",
       [&](Rig& r, actor::PerContextState& s, const actor::ActorDeps& d) -> asio::awaitable<std::string> {
         co_return text(co_await r.handlers->close_context(s, d, REMOTE));
       },
       "permission denied: identity 'did:dht:zremote' is not held by this instance"},
      {"close without context:close",
       [&](Rig& r, actor::PerContextState& s, const actor::ActorDeps& d) -> asio::awaitable<std::string> {
         co_return text(co_await r.handlers->close_context(s, d, MEMBER));
       },
       "permission denied: member did:dht:zmember does not have context:close capability"},
      {"close of a multi-admin context",
       [&](Rig& r, actor::PerContextState&, const actor::ActorDeps& d) -> asio::awaitable<std::string> {
         r.single_admin = false;
         auto other = r.state();
         co_return text(co_await r.handlers->close_context(other, d, OWNER));
       },
       "permission denied: multi-admin contexts must close through governance (propose "
       "GovernanceAction::CloseContext)"},
      {"close of a context already closing",
       [&](Rig& r, actor::PerContextState& s, const actor::ActorDeps& d) -> asio::awaitable<std::string> {
         (void)s.handle.transition_to(ContextState::Closing);
         co_return text(co_await r.handlers->close_context(s, d, OWNER));
       },
       "context is not in Active state"},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto deps = rig.deps();
    auto s = rig.state();
    auto got = rig.run(c.call(rig, s, deps));
    EXPECT_EQ(got, c.error) << c.name;
    EXPECT_EQ(rig.leaves(EventType::TtlExtended) + rig.leaves(EventType::ContextClosing), 0u) << c.name;
    EXPECT_FALSE(s.ttl_deadline()) << c.name;
  }
}

TEST(TtlExtension, FullConsentThenResetRecordsTheAgreedExtension) {
  Rig rig;
  auto deps = rig.deps();
  auto s = rig.state();
  EXPECT_FALSE(*rig.run(rig.handlers->propose_ttl_extension(s, deps, MEMBER, 600)));
  EXPECT_FALSE(*rig.run(rig.handlers->propose_ttl_extension(s, deps, MEMBER, 600)));
  EXPECT_TRUE(*rig.run(rig.handlers->propose_ttl_extension(s, deps, OWNER, 99)));

  rig.log->unreadable = true;  // the deadline cannot be derived: nothing recorded, agreement kept
  EXPECT_FALSE(rig.run(rig.handlers->reset_ttl_timer(s, deps, OWNER, 600)));
  EXPECT_TRUE(rig.handlers->pending_extension(CONTEXT));
  rig.log->unreadable = false;

  ASSERT_TRUE(rig.run(rig.handlers->reset_ttl_timer(s, deps, OWNER, 600)));
  EXPECT_FALSE(rig.handlers->pending_extension(CONTEXT));
  EXPECT_EQ(s.ttl_deadline(), CREATED + TTL + 600);
  auto entries = *rig.log->event_log_entries(context::context_id_to_bytes(CONTEXT));
  ASSERT_EQ(entries.back().event_type, EventType::TtlExtended);
  EXPECT_EQ(entries.back().actor_did, OWNER);
  EXPECT_EQ(entries.back().timestamp, CREATED + TTL);
  auto payload = event_log::payload::decode_payload<event_log::payload::TtlExtendedPayload>(entries.back().payload);
  EXPECT_EQ(payload->old_deadline_unix, CREATED + TTL);
  EXPECT_EQ(payload->new_deadline_unix, CREATED + TTL + 600);
  EXPECT_EQ(payload->consenting_members, (std::vector<std::string>{MEMBER, OWNER}));
  EXPECT_EQ(payload->proposal_id,
            reset_extension_proposal_id(context::context_id_to_bytes(CONTEXT), CREATED + TTL, CREATED + TTL + 600));

  // At the old deadline the context does not expire: the log says later.
  auto early = rig.run(rig.handlers->ttl_expiry(s, deps, 0));
  EXPECT_TRUE(early.aborted);
  EXPECT_EQ(s.handle.state(), ContextState::Active);
  rig.clock->advance_secs(600);
  EXPECT_EQ(rig.run(rig.handlers->ttl_expiry(s, deps, 0)).steps, ALL_STEPS);
}

TEST(Close, ClosingThenFinalisingLeavesAClosedRecord) {
  Rig rig;
  auto deps = rig.deps();
  auto s = rig.state();
  auto closed = rig.run(rig.handlers->close_context(s, deps, OWNER));
  ASSERT_TRUE(closed) << closed.error().to_string();
  EXPECT_FALSE(closed->summary_scope);
  EXPECT_TRUE(closed->below_full_scope);
  EXPECT_EQ(s.handle.state(), ContextState::Closing);
  EXPECT_EQ(rig.persisted_state(), ContextState::Closing);
  EXPECT_EQ(rig.leaves(EventType::ContextClosing), 1u);
  EXPECT_EQ(rig.event_kinds(), std::vector<std::string>{"SystemClose"});
  EXPECT_FALSE(s.ttl_deadline());

  ASSERT_TRUE(rig.run(rig.handlers->finalize_close(s, deps)));
  EXPECT_EQ(s.handle.state(), ContextState::Closed);
  EXPECT_EQ(rig.persisted_state(), ContextState::Closed) << "the record stays as a tombstone";
  EXPECT_EQ(rig.leaves(EventType::ContextClosed), 1u);
  EXPECT_EQ(rig.keys->groups_destroyed, 1);
  EXPECT_EQ(rig.relays->deletions, 1);
  ASSERT_TRUE(rig.run(rig.handlers->finalize_close(s, deps))) << "a repeated finalisation is harmless";
  EXPECT_EQ(rig.leaves(EventType::ContextClosed), 1u);
}

TEST(Close, AFailedClosingAppendLeavesTheCleanupUndone) {
  Rig rig;
  auto deps = rig.deps();
  auto s = rig.state();
  s.ttl_deadline() = CREATED + TTL;
  rig.log->fail_append = true;
  EXPECT_FALSE(rig.run(rig.handlers->close_context(s, deps, OWNER)));
  EXPECT_EQ(s.handle.state(), ContextState::Closing);
  EXPECT_TRUE(s.ttl_deadline());
  EXPECT_TRUE(rig.event_kinds().empty());
}

TEST(Close, FinalisationResumesAfterEachFailureAndNeverReopens) {
  struct Case {
    std::string name;
    std::function<void(Rig&, bool)> fault;
    bool restart;
  };
  const Case cases[] = {
      {"group destruction fails", [](Rig& r, bool on) { r.keys->fail_group = on; }, false},
      {"sender key destruction fails", [](Rig& r, bool on) { r.keys->fail_sender = on; }, false},
      {"leaf append fails", [](Rig& r, bool on) { r.log->fail_append = on; }, false},
      {"event log unreadable", [](Rig& r, bool on) { r.log->unreadable = on; }, false},
      {"tombstone write fails", [](Rig& r, bool on) { r.snapshots->fail = on; }, false},
      {"leaf append fails, then restart", [](Rig& r, bool on) { r.log->fail_append = on; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto deps = rig.deps();
    auto s = rig.state();
    ASSERT_TRUE(rig.run(rig.handlers->close_context(s, deps, OWNER)));
    c.fault(rig, true);
    EXPECT_FALSE(rig.run(rig.handlers->finalize_close(s, deps)));
    EXPECT_EQ(s.handle.state(), ContextState::Closed);
    EXPECT_NE(rig.persisted_state(), ContextState::Active);
    c.fault(rig, false);
    std::optional<actor::PerContextState> restarted;
    if (c.restart) restarted.emplace(rig.state(rig.snapshots->get(CONTEXT)));
    auto& live = restarted ? *restarted : s;
    ASSERT_TRUE(rig.run(rig.handlers->finalize_close(live, deps)));
    EXPECT_EQ(live.handle.state(), ContextState::Closed);
    EXPECT_EQ(rig.persisted_state(), ContextState::Closed);
    EXPECT_EQ(rig.leaves(EventType::ContextClosed), 1u);
    // The TTL can no longer end what was closed.
    auto expiry = rig.run(rig.handlers->ttl_expiry(live, deps, 0));
    EXPECT_TRUE(expiry.aborted);
    EXPECT_EQ(rig.leaves(EventType::ContextExpired), 0u);
  }
}

}  // namespace
}  // namespace qor::runtime::ttl_close::testing
