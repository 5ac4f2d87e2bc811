#include "fixture.h"

#include "runtime/actor/composite.h"

namespace {
using namespace qor::runtime::actor;
using namespace qor::runtime::actor::testing;
using qor::did::DID;

ContextCommand ping(Reply<void> r) { return LifecycleControlCommand{control::Ping{std::move(r)}}; }

std::string text(const ContextError& e) { return e.to_string(); }

// ---------------------------------------------------------------- mailbox

TEST(Mailbox, BusyWhenFullAndClosedWhenTheActorIsGone) {
  Rig rig;
  auto [tx, rx] = make_mailbox(2, rig.time);
  auto [r1, a1] = make_reply<Result<void>>();
  auto [r2, a2] = make_reply<Result<void>>();
  auto [r3, a3] = make_reply<Result<void>>();
  ContextCommand c1 = ping(std::move(r1)), c2 = ping(std::move(r2)), c3 = ping(std::move(r3));
  EXPECT_FALSE(tx.try_send(c1));
  EXPECT_FALSE(tx.try_send(c2));
  auto refused = tx.try_send(c3);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(std::holds_alternative<LifecycleControlCommand>(c3)) << "a refused try keeps the command";

  // A bounded send on a full mailbox fails once its wait has passed; the whole seconds are shown.
  auto waiting = rig.start(tx.send_with_timeout(std::move(c3), 1500ms));
  rig.wait_sleepers(1);
  rig.time->advance(1500ms);
  auto full = waiting.get();
  ASSERT_FALSE(full);
  EXPECT_EQ(text(full.error()), "QOR-CTX-2130: actor is busy: mailbox full for 1 seconds");

  // send_recover_on_failure hands the built command back.
  auto recovered = rig.start(tx.send_recover_on_failure<bool>([](Reply<bool> r) -> ContextCommand {
    return StandingCommand{standing::HasStandingContext{"did:key:remote", std::move(r)}};
  }));
  rig.wait_sleepers(1);
  rig.time->advance(30s);
  auto back = recovered.get();
  ASSERT_FALSE(back);
  EXPECT_EQ(text(back.error().error), "QOR-CTX-2130: actor is busy: mailbox full for 30 seconds");
  ASSERT_TRUE(back.error().command);
  auto& standing = std::get<StandingCommand>(*back.error().command);
  EXPECT_EQ(std::get<standing::HasStandingContext>(standing.form).remote_did, "did:key:remote");

  // The actor's end drops what was queued: those callers see a dropped reply.
  rx.close();
  EXPECT_FALSE(a1.receive_blocking().has_value());
  EXPECT_FALSE(a2.receive_blocking().has_value());
  auto closed = rig.run(tx.send<void>([](Reply<void> r) { return ping(std::move(r)); }));
  ASSERT_FALSE(closed);
  EXPECT_EQ(text(closed.error()), "QOR-CTX-2130: actor is busy: actor inbox is closed — actor has terminated");
}

TEST(Mailbox, ACommandBehindTheEndingOneSeesTheReplyDropped) {
  Rig rig;
  auto [tx, rx] = make_mailbox(8, rig.time);
  auto [r1, a1] = make_reply<Result<void>>();
  auto [r2, a2] = make_reply<Result<void>>();
  ContextCommand end = LifecycleControlCommand{control::MarkReplacing{std::move(r1)}};
  ContextCommand after = ping(std::move(r2));
  ASSERT_FALSE(tx.try_send(end));
  ASSERT_FALSE(tx.try_send(after));
  auto done = rig.spawn(active_state(context_id(1)), rig.deps(), std::move(rx));
  done.get();
  EXPECT_TRUE(a1.receive_blocking().value().has_value());
  EXPECT_FALSE(a2.receive_blocking().has_value());
  EXPECT_TRUE(tx.closed());
}

// ---------------------------------------------------------------- loop order

struct Recording : FamilyHandlers {
  std::mutex mu;
  std::vector<std::string> log;
  std::shared_ptr<Waiter> gate;

  void note(std::string s) {
    std::lock_guard lk(mu);
    log.push_back(std::move(s));
  }
  boost::asio::awaitable<HandlerOutcome> messaging(PerContextState&, const ActorDeps&, MessagingCommand c) override {
    if (c.operation == "0" && gate) co_await gate->wait();
    if (c.operation == "crash") throw std::runtime_error("handler fault");
    note(c.operation);
    co_return HandlerOutcome{};
  }
  boost::asio::awaitable<bool> governance_tick(PerContextState&, const ActorDeps&) override {
    note("tick");
    co_return true;
  }
};

TEST(ContextActor, DueTimersGetATurnAfter32CommandsInARow) {
  Rig rig;
  auto handlers = std::make_shared<Recording>();
  auto [tx, rx] = make_mailbox(256, rig.time);
  auto loop = rig.spawn(active_state(context_id(2)), rig.deps(handlers), std::move(rx));
  rig.wait_sleepers(1);  // idle, waiting for the first governance tick
  handlers->gate = std::make_shared<Waiter>(qor::runtime::executor::worker_executor(*rig.rt));
  auto send = [&](int i) {
    ContextCommand c = MessagingCommand{ForwardedCommand{std::to_string(i), {}, {}, {}}};
    ASSERT_FALSE(tx.try_send(c));
  };
  send(0);  // holds the actor until the rest is queued and the tick is due
  Rig::wait_until([&] { return tx.queued() == 0; });
  for (int i = 1; i < 40; ++i) send(i);
  rig.time->advance(60s);
  handlers->gate->notify();
  auto pong = rig.run(tx.send<void>([](Reply<void> r) { return ping(std::move(r)); }));
  ASSERT_TRUE(pong);
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    if (i == 32) expected.push_back("tick");
    expected.push_back(std::to_string(i));
  }
  std::lock_guard lk(handlers->mu);
  EXPECT_EQ(handlers->log, expected);
  tx = {};
  loop.get();
}

TEST(ContextActor, TtlRetryBackoff) {
  const std::vector<std::pair<std::uint32_t, int>> table = {{0, 5},   {1, 5},   {2, 10},  {3, 20},  {6, 160},
                                                            {7, 300}, {12, 300}, {40, 300}, {UINT32_MAX, 300}};
  for (auto [attempts, secs] : table) EXPECT_EQ(ttl_expiry_retry_backoff(attempts), Millis(secs * 1000)) << attempts;
}

TEST(ContextActor, ADueTtlExpiresTheContextAndDespawnsIt) {
  struct Sup : SupervisorHandle {
    std::atomic<int> despawned{0};
    boost::asio::awaitable<bool> despawn_actor(std::string) override {
      ++despawned;
      co_return true;
    }
    bool has_standing_context(std::string_view) const override { return false; }
    std::uint64_t standing_context_count() const override { return 0; }
    boost::asio::awaitable<void> register_standing_context(DID) override { co_return; }
    boost::asio::awaitable<Result<std::uint64_t>> reconnect_all_standing() override { co_return 0; }
  };
  Rig rig;
  auto sup = std::make_shared<Sup>();
  auto deps = rig.deps();
  deps.supervisor = sup;
  auto [tx, rx] = make_mailbox(8, rig.time);
  auto state = active_state(context_id(3));
  state.ttl_deadline() = rig.clock->now_secs() + 10;
  auto handle = state.handle;
  auto loop = rig.spawn(std::move(state), std::move(deps), std::move(rx));
  rig.wait_sleepers(1);
  rig.time->advance(10s);
  loop.get();
  EXPECT_EQ(handle.state(), ContextState::Expired);
  EXPECT_EQ(sup->despawned, 1);
  auto stored = rig.store->get(context_id(3));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->state, ContextState::Expired) << "the ending persists the expired state";
}

// ---------------------------------------------------------------- persistence

TEST(ContextActor, AFailedPersistStaysDirtyAndIsRetried) {
  Rig rig;
  auto [tx, rx] = make_mailbox(8, rig.time);
  auto loop = rig.spawn(active_state(context_id(4)), rig.deps(), std::move(rx));
  rig.store->fail(1);
  auto marked = rig.run(tx.send<void>([](Reply<void> r) -> ContextCommand {
    return LifecycleControlCommand{control::MarkReplacePending{std::move(r)}};
  }));
  ASSERT_TRUE(marked);
  rig.time->advance(50ms);
  Rig::wait_until([&] { return rig.store->writes() == 1; });
  EXPECT_FALSE(rig.store->get(context_id(4)));
  rig.wait_sleepers(1);      // the actor is back waiting, its pause measured from the failed write
  rig.time->advance(50ms);  // not yet: the pause doubled
  rig.wait_sleepers(1);
  EXPECT_EQ(rig.store->writes(), 1);
  rig.time->advance(50ms);  // the retry after the doubled pause
  Rig::wait_until([&] { return rig.store->writes() == 2; });
  EXPECT_TRUE(rig.store->get(context_id(4)));
  tx = {};
  loop.get();
  EXPECT_EQ(rig.store->writes(), 2) << "nothing left dirty at the end";
}

TEST(ContextActor, DroppingEveryHandleWritesADirtyStateOnce) {
  Rig rig;
  auto [tx, rx] = make_mailbox(8, rig.time);
  ContextCommand c = TtlCloseCommand{ttl_close::StartTtlTimer{context_id(5), 1'800'000'000, {}}};
  ASSERT_FALSE(tx.try_send(c));
  tx = {};
  rig.spawn(active_state(context_id(5)), rig.deps(), std::move(rx)).get();
  auto stored = rig.store->get(context_id(5));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ttl_deadline_secs, 1'800'000'000u);
  EXPECT_EQ(rig.store->writes(), 1);
}

// ---------------------------------------------------------------- budgets

struct SlowReservation : FamilyHandlers {
  boost::asio::awaitable<HandlerOutcome> outlet_economy(PerContextState& s, const ActorDeps& deps,
                                                        ForwardedCommand c) override {
    auto token = take_hard_rate_limit(s, DID("did:key:invoker"), deps.clock->now_secs());
    if (!token) {
      c.refuse(ContextError::rate_limited("outlet", "hard rate limit"));
      co_return HandlerOutcome{};
    }
    co_await deps.time->sleep_until(deps.time->now() + 60s);  // never finishes within the budget
    token->commit();
    co_return HandlerOutcome{};
  }
};

TEST(ContextActor, AnOverrunHandlerAnswersTheBudgetErrorAndGivesItsReservationBack) {
  Rig rig;
  auto [tx, rx] = make_mailbox(8, rig.time);
  auto state = active_state(context_id(6));
  state.data.hard_rate_limit_config = qor::protocol::economy::antispam::HardRateLimitConfig{1, 1};
  state.hard_rate_limit.emplace(1, 1);
  auto loop = rig.spawn(std::move(state), rig.deps(std::make_shared<SlowReservation>()), std::move(rx));
  rig.wait_sleepers(1);
  auto reply = rig.start(tx.send<void>([](Reply<void> r) -> ContextCommand {
    return OutletsCommand{outlets::ReserveOutletEconomy{forwarded("reserve", context_id(6), {}, std::move(r))}};
  }));
  rig.wait_sleepers(2);  // the handler and its budget
  rig.time->advance(30s);
  auto answer = reply.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(text(answer.error()), "QOR-CTX-2133: transport timeout: reserve_outlet_economy exceeded 30s budget");
  auto take = [&] {
    return rig.run(tx.send<bool>([&](Reply<bool> r) -> ContextCommand {
      return OutletsCommand{
          outlets::TryConsumeHardRateLimit{context_id(6), DID("did:key:invoker"), rig.clock->now_secs(), std::move(r)}};
    }));
  };
  EXPECT_EQ(take(), Result<bool>(true)) << "the cut-off reservation gave its token back";
  EXPECT_EQ(take(), Result<bool>(false));
  tx = {};
  loop.get();
}

TEST(ContextActor, RoutesEveryFamily) {
  Rig rig;
  auto [tx, rx] = make_mailbox(64, rig.time);
  auto loop = rig.spawn(active_state(context_id(7)), rig.deps(), std::move(rx));
  auto not_supported = [&](auto wrap) {
    auto r = rig.run(tx.send<void>([&](Reply<void> reply) -> ContextCommand {
      return wrap(forwarded("op", context_id(7), {}, std::move(reply)));
    }));
    return r ? std::string("ok") : text(r.error());
  };
  std::vector<std::pair<std::string, std::function<ContextCommand(ForwardedCommand)>>> families = {
      {"messaging command", [](ForwardedCommand f) { return ContextCommand(MessagingCommand{f}); }},
      {"lifecycle command", [](ForwardedCommand f) { return ContextCommand(LifecycleCommand{lifecycle::Forwarded{f}}); }},
      {"governance command", [](ForwardedCommand f) { return ContextCommand(GovernanceCommand{f}); }},
      {"broadcast command", [](ForwardedCommand f) { return ContextCommand(BroadcastCommand{f}); }},
      {"trust-recovery command", [](ForwardedCommand f) { return ContextCommand(TrustRecoveryCommand{f}); }},
      {"TTL-close command", [](ForwardedCommand f) { return ContextCommand(TtlCloseCommand{ttl_close::FinalizeClose{f}}); }},
      {"outlet command", [](ForwardedCommand f) { return ContextCommand(OutletsCommand{outlets::SettleOutletEconomy{f}}); }},
      {"query", [](ForwardedCommand f) { return ContextCommand(QueriesCommand{queries::Forwarded{f}}); }},
      {"saga phase", [](ForwardedCommand f) { return ContextCommand(SagaPhaseMessage{f}); }},
  };
  for (auto& [family, wrap] : families)
    EXPECT_EQ(not_supported(wrap), "QOR-CTX-2131: not implemented: " + family + " 'op' is not supported yet");

  auto standing = rig.run(tx.send<std::string>([](Reply<std::string> r) -> ContextCommand {
    return StandingCommand{standing::StandingContext{"a", "b", std::move(r)}};
  }));
  ASSERT_FALSE(standing);
  EXPECT_EQ(standing.error().kind(), qor::protocol::context::ContextErrorKind::InvalidState);
  EXPECT_EQ(std::string(text(standing.error())).size() - std::string("invalid state: ").size(), 144u);

  auto receipts = [&](std::vector<PaymentReceipt> in) {
    auto [r, a] = make_reply<std::vector<ReceiptResult>>();
    ContextCommand c = EconomyCommand{economy::VerifyPaymentReceipts{std::move(in), std::move(r)}};
    EXPECT_FALSE(tx.try_send(c));
    return *a.receive_blocking();
  };
  auto results = receipts({{"stripe", "r1", {}, {}}, {"lightning", "r2", {}, {}}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].error().text(), "no verifier for adapter lightning (receipt r2)");
  EXPECT_TRUE(receipts({}).empty());

  auto state = rig.run(tx.send<ContextState>([](Reply<ContextState> r) -> ContextCommand {
    return QueriesCommand{queries::ReadContextState{std::move(r)}};
  }));
  EXPECT_EQ(state, Result<ContextState>(ContextState::Active));
  tx = {};
  loop.get();
}

TEST(CompositeHandlers, EachFamilyGoesToItsSlotAndAnEmptySlotAnswersNotSupported) {
  Rig rig;
  auto recording = std::make_shared<Recording>();
  auto composite = std::make_shared<CompositeHandlers>(FamilySlots{.messaging = recording});
  auto [tx, rx] = make_mailbox(8, rig.time);
  auto loop = rig.spawn(active_state(context_id(8)), rig.deps(composite), std::move(rx));
  auto send = [&](std::function<ContextCommand(ForwardedCommand)> wrap) {
    auto r = rig.run(tx.send<void>([&](Reply<void> reply) -> ContextCommand {
      return wrap(forwarded("op", context_id(8), {}, std::move(reply)));
    }));
    return r ? std::string("ok") : text(r.error());
  };
  // The recording handler never answers its reply: the reply is dropped when the command ends.
  EXPECT_NE(send([](ForwardedCommand f) { return ContextCommand(MessagingCommand{f}); }),
            "QOR-CTX-2131: not implemented: messaging command 'op' is not supported yet");
  EXPECT_EQ(send([](ForwardedCommand f) { return ContextCommand(GovernanceCommand{f}); }),
            "QOR-CTX-2131: not implemented: governance command 'op' is not supported yet");
  {
    std::lock_guard lk(recording->mu);
    EXPECT_EQ(recording->log, std::vector<std::string>{"op"});
  }
  tx = {};
  loop.get();
}

// ---------------------------------------------------------------- Class-S

TEST(ClassSCell, CommitFormsDecideWhatAFailedWriteLeaves) {
  Rig rig;
  auto deps = rig.deps();
  enum Form { Keep, Restore, Split, Compensating };
  struct Case {
    Form form;
    bool saga_kept;
    bool nonce_kept;
  };
  for (auto c : {Case{Keep, true, true}, Case{Restore, false, false}, Case{Split, false, true},
                 Case{Compensating, true, true}}) {
    auto s = active_state(context_id(8));
    s.class_s.saga_pending.emplace("existing", qor::runtime::context::state::SagaPreparedStateSnapshot{});
    auto before = s.class_s;
    auto change = [](PerContextState& st) {
      st.class_s.saga_pending.emplace("new-saga", qor::runtime::context::state::SagaPreparedStateSnapshot{});
      st.class_s.xctx_nonce_dedup[qor::runtime::context::state::Nonce16{1}] = 7;
      return 1;
    };
    bool compensated = false;
    rig.store->fail(1);
    auto r = rig.run([&]() -> boost::asio::awaitable<Result<int>> {
      switch (c.form) {
        case Keep: co_return co_await ClassSCell::commit_class_s_keep(s, deps, change);
        case Restore: co_return co_await ClassSCell::commit_class_s_restore(s, deps, change);
        case Split: co_return co_await ClassSCell::commit_class_s_keep_restore_split(s, deps, change);
        case Compensating:
          co_return co_await ClassSCell::commit_class_s_keep_compensating(
              s, deps, change, [&](PerContextState&, int) { compensated = true; });
      }
      co_return 0;
    }());
    ASSERT_FALSE(r) << c.form;
    EXPECT_EQ(r.error().kind(), qor::protocol::context::ContextErrorKind::Persistence);
    EXPECT_EQ(s.class_s.saga_pending.contains("new-saga"), c.saga_kept) << c.form;
    EXPECT_EQ(s.class_s.xctx_nonce_dedup.size() == 1, c.nonce_kept) << c.form;
    EXPECT_EQ(compensated, c.form == Compensating);
    if (c.form == Restore) {
      EXPECT_EQ(s.class_s, before);
    }
    EXPECT_FALSE(rig.store->get(context_id(8))) << "nothing was written";

    auto ok = rig.run(ClassSCell::commit_class_s_keep(s, deps, change));
    EXPECT_EQ(ok, Result<int>(1));
    EXPECT_TRUE(rig.store->get(context_id(8))->saga_pending.contains("new-saga"));
    (void)rig.store->delete_context(context_id(8));
  }
}

}  // namespace
