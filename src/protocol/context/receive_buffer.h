#pragma once
// The bounded queue of events a context holds for the application. Never
// persisted: every started context begins with an empty one. At capacity a
// push drops the oldest events and leaves a BufferOverflow marker carrying
// the running count of dropped events, so the queue never grows past 1000.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "protocol/context/context_event.h"

namespace qor::protocol::context::membership {

class ReceiveBuffer {
 public:
  static constexpr std::size_t CAPACITY = 1000;

  ReceiveBuffer() = default;

  // Stores the event. When events had to be dropped to make room, gives a
  // BufferOverflow carrying the dropped count after this push.
  std::optional<ContextEvent> push(ContextEvent event);
  // Every buffered event, oldest first; the buffer is left empty and the
  // dropped count goes back to 0.
  std::vector<ContextEvent> drain();
  // Keeps the n oldest events (undoes events emitted by an operation that
  // then failed); the dropped count is unchanged.
  void truncate(std::size_t n);
  // Takes out the EquivocationDetected alerts, oldest first, leaving every
  // other event in its order.
  std::vector<ContextEvent> drain_equivocation_alerts();

  // Front to back, without removing anything.
  const std::deque<ContextEvent>& events() const { return events_; }
  std::size_t size() const { return events_.size(); }
  std::uint64_t dropped_count() const { return dropped_count_; }

 private:
  std::deque<ContextEvent> events_;
  std::uint64_t dropped_count_ = 0;
};

}  // namespace qor::protocol::context::membership
