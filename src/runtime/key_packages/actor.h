#pragma once
// The task that owns one identity's key-package store, and its handle.
//
// One task per identity, with a mailbox of 32 commands handled strictly one
// at a time in arrival order; each command runs on the blocking pool (the
// store's storage and MLS calls block) while the task awaits it, so no two
// commands of an identity ever overlap. Before its first command the task
// reconciles from storage and refills the pool once. There is no timer:
// expired reservations are swept after each reserve and cancel.
//
// A handler that throws ends the task with that exception; the owner of the
// store table (stores.h) counts it as a crash and starts a new task, which
// rebuilds everything from storage.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mailbox/mailbox.h"
#include "runtime/actor/reply.h"
#include "runtime/executor/runtime.h"
#include "runtime/key_packages/store.h"

namespace qor::runtime::key_packages {

using Millis = std::chrono::milliseconds;
template <class T>
using Reply = actor::ReplySender<Result<T>>;

inline constexpr std::size_t MAILBOX_CAPACITY = 32;
inline constexpr Millis SEND_BUDGET{30'000};

using PooledList = std::vector<std::pair<KpRef, util::Bytes>>;

namespace command {
struct Reserve {
  KpRef kp_ref;
  Reply<Reservation> reply;
};
struct ReserveFirstPooled {
  Reply<Reservation> reply;
};
struct Confirm {
  ReservationId reservation_id;
  util::Bytes welcome;
  Reply<QorMlsGroup> reply;
};
struct Cancel {
  ReservationId reservation_id;
  Reply<void> reply;
};
struct Replenish {
  Reply<std::size_t> reply;
};
struct Publish {
  Reply<void> reply;
};
struct ListPooled {
  Reply<PooledList> reply;
};
struct Shutdown {};
}  // namespace command

using KeyPackageCommand = std::variant<command::Reserve, command::ReserveFirstPooled, command::Confirm,
                                       command::Cancel, command::Replenish, command::Publish, command::ListPooled,
                                       command::Shutdown>;

// "QOR-CTX-2130: actor is busy: ..." as the store's handle words it.
ContextError mailbox_full_error(Millis budget);
ContextError inbox_closed_error();
ContextError reply_dropped_error();

class KeyPackageStoreHandle {
 public:
  KeyPackageStoreHandle() = default;

  boost::asio::awaitable<Result<Reservation>> reserve(KpRef kp_ref) const;
  boost::asio::awaitable<Result<Reservation>> reserve_first_pooled() const;
  boost::asio::awaitable<Result<QorMlsGroup>> confirm(ReservationId rid, util::Bytes welcome) const;
  boost::asio::awaitable<Result<void>> cancel(ReservationId rid) const;
  boost::asio::awaitable<Result<std::size_t>> replenish() const;
  boost::asio::awaitable<Result<void>> publish() const;
  boost::asio::awaitable<Result<PooledList>> list_pooled() const;
  // Ends the task after the commands queued before it; never waits.
  bool shutdown() const;

  bool same_mailbox(const KeyPackageStoreHandle& other) const { return id_ == other.id_; }
  bool valid() const { return tx_.valid(); }

 private:
  friend class KeyPackageStoreActor;
  using Sender = mailbox::Sender<std::shared_ptr<KeyPackageCommand>>;
  KeyPackageStoreHandle(Sender tx, std::shared_ptr<const int> id, Millis budget)
      : tx_(std::move(tx)), id_(std::move(id)), budget_(budget) {}

  // Queues the command within the send budget and awaits its reply.
  template <class T, class Build>
  boost::asio::awaitable<Result<T>> send(Build build) const;
  boost::asio::awaitable<std::optional<ContextError>> enqueue(std::shared_ptr<KeyPackageCommand> cmd) const;

  Sender tx_;
  std::shared_ptr<const int> id_;  // identifies the mailbox
  Millis budget_ = SEND_BUDGET;
};

class KeyPackageStoreActor {
 public:
  struct Options {
    Millis send_budget = SEND_BUDGET;
  };
  // Called once when the task ends: null after a normal end, the exception
  // that ended it otherwise.
  using OnExit = std::function<void(std::exception_ptr)>;

  // Starts the task on `rt`; nothing is read from storage before it returns.
  static KeyPackageStoreHandle spawn(executor::Runtime& rt, std::string identity, KeyPackageStoreDeps deps,
                                     OnExit on_exit, Options options);
  static KeyPackageStoreHandle spawn(executor::Runtime& rt, std::string identity, KeyPackageStoreDeps deps,
                                     OnExit on_exit = {}) {
    return spawn(rt, std::move(identity), std::move(deps), std::move(on_exit), Options{});
  }

  // One command against the store, its reply sent; with the maintenance
  // step after a reserve or cancel. False for Shutdown.
  static bool dispatch(KeyPackageStore& store, KeyPackageCommand& cmd);
};

}  // namespace qor::runtime::key_packages
