#include "event_log/event.h"
#include "event_log/tree.h"

namespace qor::event_log {

tl::expected<Event, std::string> event_from_json(std::string_view text) {
  auto e = record::from_json<Event>(text);
  if (!e) return tl::unexpected(e.error().message);
  return std::move(*e);
}

tl::expected<std::vector<Event>, std::string> events_from_json(std::string_view text) {
  auto list = record::from_json<std::vector<Event>>(text);
  if (!list) return tl::unexpected(list.error().message);
  return std::move(*list);
}

tl::expected<util::Bytes, EventLogError> encode_event(const Event& e, record::Form form) {
  auto bytes = record::to_msgpack(e, {form});
  if (!bytes) return tl::unexpected(EventLogError::serialization(bytes.error().message));
  return std::move(*bytes);
}

tl::expected<Event, std::string> decode_event(util::ByteView bytes) {
  auto e = record::from_msgpack<Event>(bytes);
  if (!e) return tl::unexpected(e.error().message);
  return std::move(*e);
}

tl::expected<util::Bytes, EventLogError> encode_event_list(const std::vector<Event>& events) {
  auto bytes = record::to_msgpack(events);
  if (!bytes) return tl::unexpected(EventLogError::serialization(bytes.error().message));
  return std::move(*bytes);
}

tl::expected<std::vector<Event>, std::string> decode_event_list(util::ByteView bytes) {
  auto list = record::from_msgpack<std::vector<Event>>(bytes);
  if (!list) return tl::unexpected(list.error().message);
  return std::move(*list);
}

namespace tree {

tl::expected<util::Bytes, EventLogError> serialize_event_for_hashing(const Event& event) {
  return encode_event(event, record::Form::Positional);
}

}  // namespace tree
}  // namespace qor::event_log
