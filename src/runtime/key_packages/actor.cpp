#include "runtime/key_packages/actor.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.h"
#include "runtime/executor/asio.h"

namespace qor::runtime::key_packages {

namespace asio = boost::asio;

ContextError mailbox_full_error(Millis budget) {
  return ContextError::actor_busy("key-package actor mailbox full for " + std::to_string(budget.count() / 1000) +
                                  " seconds");
}
ContextError inbox_closed_error() { return ContextError::actor_busy("key-package actor inbox is closed"); }
ContextError reply_dropped_error() { return ContextError::actor_busy("key-package actor dropped reply channel"); }

// ---------------------------------------------------------------- handle

asio::awaitable<std::optional<ContextError>> KeyPackageStoreHandle::enqueue(std::shared_ptr<KeyPackageCommand> cmd) const {
  const auto deadline = std::chrono::steady_clock::now() + budget_;
  for (;;) {
    switch (tx_.try_send(cmd)) {
      case mailbox::SendResult::Ok:
        // Queued just as the task ended: nobody will take it, so its reply
        // is closed here (no handler can be running once the task is gone).
        if (tx_.closed())
          std::visit(
              [](auto& c) {
                if constexpr (requires { c.reply; }) auto dropped = std::move(c.reply);
              },
              *cmd);
        co_return std::nullopt;
      case mailbox::SendResult::Closed: co_return inbox_closed_error();
      case mailbox::SendResult::Full: break;
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return mailbox_full_error(budget_);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

template <class T, class Build>
asio::awaitable<Result<T>> KeyPackageStoreHandle::send(Build build) const {
  auto [tx, rx] = actor::make_reply<Result<T>>();
  auto cmd = std::make_shared<KeyPackageCommand>(build(std::move(tx)));
  auto queuing = enqueue(std::move(cmd));
  auto refused = co_await std::move(queuing);
  if (refused) co_return tl::unexpected(std::move(*refused));
  auto receiving = rx.receive();
  auto answer = co_await std::move(receiving);
  if (!answer) co_return tl::unexpected(reply_dropped_error());
  co_return std::move(*answer);
}

asio::awaitable<Result<Reservation>> KeyPackageStoreHandle::reserve(KpRef kp_ref) const {
  return send<Reservation>([kp_ref = std::move(kp_ref)](Reply<Reservation> r) mutable {
    return KeyPackageCommand(command::Reserve{std::move(kp_ref), std::move(r)});
  });
}
asio::awaitable<Result<Reservation>> KeyPackageStoreHandle::reserve_first_pooled() const {
  return send<Reservation>(
      [](Reply<Reservation> r) { return KeyPackageCommand(command::ReserveFirstPooled{std::move(r)}); });
}
asio::awaitable<Result<QorMlsGroup>> KeyPackageStoreHandle::confirm(ReservationId rid, util::Bytes welcome) const {
  return send<QorMlsGroup>([rid = std::move(rid), welcome = std::move(welcome)](Reply<QorMlsGroup> r) mutable {
    return KeyPackageCommand(command::Confirm{std::move(rid), std::move(welcome), std::move(r)});
  });
}
asio::awaitable<Result<void>> KeyPackageStoreHandle::cancel(ReservationId rid) const {
  return send<void>([rid = std::move(rid)](Reply<void> r) mutable {
    return KeyPackageCommand(command::Cancel{std::move(rid), std::move(r)});
  });
}
asio::awaitable<Result<std::size_t>> KeyPackageStoreHandle::replenish() const {
  return send<std::size_t>([](Reply<std::size_t> r) { return KeyPackageCommand(command::Replenish{std::move(r)}); });
}
asio::awaitable<Result<void>> KeyPackageStoreHandle::publish() const {
  return send<void>([](Reply<void> r) { return KeyPackageCommand(command::Publish{std::move(r)}); });
}
asio::awaitable<Result<PooledList>> KeyPackageStoreHandle::list_pooled() const {
  return send<PooledList>([](Reply<PooledList> r) { return KeyPackageCommand(command::ListPooled{std::move(r)}); });
}
bool KeyPackageStoreHandle::shutdown() const {
  return tx_.try_send(std::make_shared<KeyPackageCommand>(command::Shutdown{})) == mailbox::SendResult::Ok;
}

// ---------------------------------------------------------------- actor

bool KeyPackageStoreActor::dispatch(KeyPackageStore& store, KeyPackageCommand& cmd) {
  return std::visit(
      [&](auto& c) -> bool {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::Reserve>) {
          c.reply.send(store.reserve(c.kp_ref));
          store.maybe_replenish();
        } else if constexpr (std::is_same_v<C, command::ReserveFirstPooled>) {
          c.reply.send(store.reserve_first_pooled());
          store.maybe_replenish();
        } else if constexpr (std::is_same_v<C, command::Confirm>) {
          c.reply.send(store.confirm(c.reservation_id, c.welcome));
        } else if constexpr (std::is_same_v<C, command::Cancel>) {
          c.reply.send(store.cancel(c.reservation_id));
          store.maybe_replenish();
        } else if constexpr (std::is_same_v<C, command::Replenish>) {
          c.reply.send(store.replenish_to_min());
        } else if constexpr (std::is_same_v<C, command::Publish>) {
          c.reply.send(store.publish());
        } else if constexpr (std::is_same_v<C, command::ListPooled>) {
          c.reply.send(Result<PooledList>(store.list_pooled()));
        } else {
          return false;
        }
        return true;
      },
      cmd);
}

namespace {

struct Task {
  executor::Runtime* rt;
  KeyPackageStore store;
  mailbox::Receiver<std::shared_ptr<KeyPackageCommand>> rx;
};

asio::awaitable<void> run(std::shared_ptr<Task> task) {
  auto starting = executor::run_blocking(*task->rt, [task] {
    if (auto ok = task->store.reconcile_from_storage(); !ok)
      log::error(LOG_TARGET, "key-package actor reconciliation failed on spawn; serving from empty pool",
                 {{"actor_kind", ACTOR_KIND}, {"identity", task->store.identity()}, {"error", ok.error().to_string()}});
    if (auto ok = task->store.replenish_to_min(); !ok)
      log::warn(LOG_TARGET, "key-package actor initial replenish failed; pool may be below target",
                {{"actor_kind", ACTOR_KIND}, {"identity", task->store.identity()}, {"error", ok.error().to_string()}});
  });
  co_await std::move(starting);
  for (;;) {
    auto receiving = task->rx.receive();
    auto next = co_await std::move(receiving);
    if (!next) co_return;
    std::shared_ptr<KeyPackageCommand> cmd = std::move(*next);
    if (std::holds_alternative<command::Shutdown>(*cmd)) co_return;
    auto handling = executor::run_blocking(*task->rt, [task, cmd] { (void)KeyPackageStoreActor::dispatch(task->store, *cmd); });
    co_await std::move(handling);
  }
}

}  // namespace

KeyPackageStoreHandle KeyPackageStoreActor::spawn(executor::Runtime& rt, std::string identity, KeyPackageStoreDeps deps,
                                                  OnExit on_exit, Options options) {
  auto strand = asio::make_strand(executor::worker_executor(rt));
  auto [tx, rx] = mailbox::make_mailbox<std::shared_ptr<KeyPackageCommand>>(strand, MAILBOX_CAPACITY);
  auto task = std::make_shared<Task>(Task{&rt, KeyPackageStore(std::move(identity), std::move(deps)), std::move(rx)});
  auto runner = run(task);
  asio::co_spawn(strand, std::move(runner), [on_exit = std::move(on_exit)](std::exception_ptr e) {
    if (on_exit) on_exit(e);
  });
  return KeyPackageStoreHandle(std::move(tx), std::make_shared<const int>(0), options.send_budget);
}

}  // namespace qor::runtime::key_packages
