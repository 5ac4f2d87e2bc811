#include "protocol/context/receive_buffer.h"

namespace qor::protocol::context::membership {

std::optional<ContextEvent> ReceiveBuffer::push(ContextEvent event) {
  if (events_.size() < CAPACITY) {
    events_.push_back(std::move(event));
    return std::nullopt;
  }
  if (std::holds_alternative<event::BufferOverflow>(events_.back())) {
    // The newest event is already a marker: one slot for the new event, and
    // the marker carries the new count.
    events_.pop_front();
    ++dropped_count_;
    if (!events_.empty()) {
      if (auto* marker = std::get_if<event::BufferOverflow>(&events_.back())) marker->dropped_count = dropped_count_;
    }
  } else {
    // Two slots: one for a new marker, one for the new event.
    events_.pop_front();
    ++dropped_count_;
    if (!events_.empty()) {
      events_.pop_front();
      ++dropped_count_;
    }
    events_.push_back(event::BufferOverflow{dropped_count_});
  }
  events_.push_back(std::move(event));
  return ContextEvent{event::BufferOverflow{dropped_count_}};
}

std::vector<ContextEvent> ReceiveBuffer::drain() {
  std::vector<ContextEvent> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  dropped_count_ = 0;
  return out;
}

void ReceiveBuffer::truncate(std::size_t n) {
  if (events_.size() > n) events_.resize(n);
}

std::vector<ContextEvent> ReceiveBuffer::drain_equivocation_alerts() {
  std::vector<ContextEvent> alerts;
  std::deque<ContextEvent> rest;
  for (auto& e : events_) {
    if (std::holds_alternative<event::EquivocationDetected>(e)) {
      alerts.push_back(std::move(e));
    } else {
      rest.push_back(std::move(e));
    }
  }
  events_ = std::move(rest);
  return alerts;
}

}  // namespace qor::protocol::context::membership
