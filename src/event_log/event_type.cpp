#include "event_log/event_type.h"

namespace qor::event_log {

std::string_view event_type_name(EventType t) { return EVENT_TYPE_NAMES[static_cast<std::size_t>(t)]; }

std::optional<EventType> event_type_from_name(std::string_view name) {
  for (std::size_t i = 0; i < EVENT_TYPE_COUNT; ++i)
    if (EVENT_TYPE_NAMES[i] == name) return static_cast<EventType>(i);
  return std::nullopt;
}

std::optional<EventType> event_type_from_index(std::uint64_t index) {
  if (index >= EVENT_TYPE_COUNT) return std::nullopt;
  return static_cast<EventType>(index);
}

}  // namespace qor::event_log
