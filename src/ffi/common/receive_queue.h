#pragma once
// The receive queue of one context: a bounded queue of messages for the
// application, many producers (the deliveries from the runtime) and one
// reading side (the language binding's iterator, which may have several
// waiting readers).
//
// When the queue is full the oldest message is dropped, the new one queued
// and a warning from "qor:system" queued after it. The warning lives outside
// the message capacity, so it always arrives; while one is still unread a
// further overflow adds no second one (the count of dropped messages grows).
//
// The queue closes when the last copy of its sending end is released; what
// was already queued can still be read. Readers that wait register a wake
// callback; a woken reader that no longer wants a message (its future was
// cancelled) simply does not take one and wakes the next, so no message is
// ever handed to a reader that went away.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bytes/bytes.h"

namespace qor::ffi::common {

inline constexpr std::size_t RECEIVE_QUEUE_CAPACITY = 1000;
inline constexpr std::string_view SYSTEM_SENDER = "qor:system";
inline constexpr std::string_view OVERFLOW_WARNING = "BufferOverflow: oldest event dropped due to full receive buffer";

struct ReceivedMessage {
  std::string sender_did;
  util::Bytes payload;
  std::string context_id;
  double timestamp = 0;  // seconds since the Unix epoch
  std::uint64_t instance_id = 0;
};

// The warning a full queue adds for `context_id`, stamped with the current
// whole second.
ReceivedMessage overflow_warning(std::string context_id, std::uint64_t instance_id);

class ReceiveQueue {
 public:
  enum class Push { Queued, DroppedOldest, Closed };

  explicit ReceiveQueue(std::string context_id, std::uint64_t instance_id,
                        std::size_t capacity = RECEIVE_QUEUE_CAPACITY);
  ReceiveQueue(const ReceiveQueue&) = delete;
  ReceiveQueue& operator=(const ReceiveQueue&) = delete;

  // Never blocks. A closed queue takes nothing.
  Push push(ReceivedMessage m);
  std::optional<ReceivedMessage> try_pop();

  // No more messages will come (the sending ends are all gone).
  bool is_closed() const;
  // Closed and nothing left to read: readers see the end.
  bool finished() const;
  void close();

  std::size_t size() const;  // warnings included
  std::size_t capacity() const { return capacity_; }
  std::uint64_t dropped() const;
  const std::string& context_id() const { return context_id_; }

  // Registers a callback run once, without the queue's lock, when a message
  // arrives or the queue closes (at once if either already holds). Returns
  // an id for `remove_waiter`. The callback must not block.
  std::uint64_t add_waiter(std::function<void()> wake);
  void remove_waiter(std::uint64_t id);
  // Wakes one waiting reader if a message is there (or the queue closed);
  // a woken reader that takes nothing calls this to pass its turn on.
  void wake_next();

 private:
  struct Entry {
    ReceivedMessage message;
    bool warning = false;
  };
  std::function<void()> take_waiter_locked();

  const std::string context_id_;
  const std::uint64_t instance_id_;
  const std::size_t capacity_;

  mutable std::mutex mu_;
  std::deque<Entry> entries_;
  std::size_t messages_ = 0;  // entries that are not warnings
  bool warning_queued_ = false;
  bool closed_ = false;
  std::uint64_t dropped_ = 0;
  std::uint64_t next_waiter_ = 1;
  std::map<std::uint64_t, std::function<void()>> waiters_;
};

// A sending end: copies share one life, and the queue closes when the last
// copy is released.
class ReceiveSender {
 public:
  ReceiveSender() = default;  // no queue: sends are refused as closed
  explicit ReceiveSender(std::shared_ptr<ReceiveQueue> queue);
  explicit operator bool() const { return life_ != nullptr; }
  ReceiveQueue::Push send(ReceivedMessage m) const;
  // The queue, or null for an empty sender.
  std::shared_ptr<ReceiveQueue> queue() const;

 private:
  struct Life;
  std::shared_ptr<Life> life_;
};

}  // namespace qor::ffi::common
