#pragma once
// A connection's subscriptions by routing id, and the bounded delivery queue
// of each subscription. The reader never waits on a queue: a full queue drops
// the delivery and reports the gap to its consumer, so one unread
// subscription cannot stall the connection.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "transport/client/traits.h"
#include "transport/protocol/protocol.h"

namespace qor::transport {

struct SubscriptionInsertError {
  enum class Kind { AlreadyExists, CapacityExceeded };
  Kind kind;
  std::size_t max = 0;
  std::string to_string() const {
    return kind == Kind::AlreadyExists ? "subscription already exists for routing id"
                                       : "subscription capacity exceeded: max " + std::to_string(max);
  }
};

template <class V>
class TransportSubscriptionMap {
 public:
  explicit TransportSubscriptionMap(std::size_t max_entries) : max_entries_(max_entries) {}

  tl::expected<void, SubscriptionInsertError> insert(const RoutingId& routing_id, V value) {
    std::unique_lock lock(mu_);
    if (entries_.contains(routing_id))
      return tl::unexpected(SubscriptionInsertError{SubscriptionInsertError::Kind::AlreadyExists});
    if (entries_.size() >= max_entries_)
      return tl::unexpected(SubscriptionInsertError{SubscriptionInsertError::Kind::CapacityExceeded, max_entries_});
    entries_.emplace(routing_id, std::move(value));
    return {};
  }
  std::optional<V> remove(const RoutingId& routing_id) {
    std::unique_lock lock(mu_);
    auto it = entries_.find(routing_id);
    if (it == entries_.end()) return std::nullopt;
    V v = std::move(it->second);
    entries_.erase(it);
    return v;
  }
  template <class F>
  auto with(const RoutingId& routing_id, F f) const -> std::optional<decltype(f(std::declval<const V&>()))> {
    std::shared_lock lock(mu_);
    auto it = entries_.find(routing_id);
    if (it == entries_.end()) return std::nullopt;
    return f(it->second);
  }
  template <class F>
  auto with_mut(const RoutingId& routing_id, F f) -> std::optional<decltype(f(std::declval<V&>()))> {
    std::unique_lock lock(mu_);
    auto it = entries_.find(routing_id);
    if (it == entries_.end()) return std::nullopt;
    return f(it->second);
  }
  std::vector<std::pair<RoutingId, V>> snapshot() const {
    std::shared_lock lock(mu_);
    return {entries_.begin(), entries_.end()};
  }
  bool contains(const RoutingId& routing_id) const {
    std::shared_lock lock(mu_);
    return entries_.contains(routing_id);
  }
  std::size_t size() const {
    std::shared_lock lock(mu_);
    return entries_.size();
  }
  std::size_t max_entries() const { return max_entries_; }

 private:
  mutable std::shared_mutex mu_;
  std::map<RoutingId, V> entries_;
  std::size_t max_entries_;
};

// One item of a delivery queue.
struct SubscriptionMessage {
  struct Message {
    native::protocol::RelayMessage record;  // a BLOB or an EVENT
  };
  struct IntegrityFailure {
    std::string expected;
    std::string actual;
  };
  // Deliveries dropped because the queue was full, at this point of the stream.
  struct Overflow {
    std::uint64_t dropped = 0;
  };
  std::variant<Message, IntegrityFailure, Overflow> value;
};

// Bounded by item count and by blob bytes; one producer side that never waits
// (the reader) and one consumer at a time.
class DeliveryQueue {
 public:
  static constexpr std::size_t DEFAULT_CAPACITY = 256;
  static constexpr std::size_t DEFAULT_MAX_BYTES = 64u << 20;

  explicit DeliveryQueue(std::size_t capacity = DEFAULT_CAPACITY, std::size_t max_bytes = DEFAULT_MAX_BYTES)
      : capacity_(capacity), max_bytes_(max_bytes) {}

  // False when the item was dropped (queue full or closed); a drop on a full
  // queue is recorded as an overflow marker in its place.
  bool push(SubscriptionMessage item);
  // Blocks up to `timeout`; nullopt on time-out or when closed and drained.
  std::optional<SubscriptionMessage> pop(std::chrono::milliseconds timeout);
  std::optional<SubscriptionMessage> try_pop();
  // No more items will be accepted; queued items can still be taken.
  void close();
  bool closed_and_empty() const;
  std::size_t size() const;
  std::uint64_t dropped() const;

 private:
  static std::size_t weight(const SubscriptionMessage& m);
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<SubscriptionMessage> items_;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
  std::size_t capacity_;
  std::size_t max_bytes_;
};

// One subscription entry of a connection.
struct SubscriptionState {
  std::shared_ptr<DeliveryQueue> sender;
  // The entry collects the answer of one query: every stored blob asked for
  // is handed over, also one this connection has seen before, and a blob's
  // age is no sign of anything.
  bool answers_query = false;
};

}  // namespace qor::transport
