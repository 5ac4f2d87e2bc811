#include "event_log/event.h"
#include "event_log/tree.h"

namespace qor::event_log {

record::Status BinBytesCodec::read(msgpack::Reader& r, util::Bytes& out) {
  auto family = r.peek_family();
  if (!family) return record::fail(family.error());
  if (*family == msgpack::Family::Bin) {
    auto b = r.read_bin();
    if (!b) return record::fail(b.error());
    out.assign(b->begin(), b->end());
    return {};
  }
  if (*family == msgpack::Family::Str) {
    auto s = r.read_str();
    if (!s) return record::fail(s.error());
    out = util::to_bytes(*s);
    return {};
  }
  return record::Codec<util::Bytes>::read(r, out);
}

record::Status BinBytesCodec::read_json(jsonio::Reader& r, util::Bytes& out) {
  auto kind = r.peek();
  if (!kind) return record::fail(kind.error());
  if (*kind == jsonio::Kind::String) {
    auto s = r.read_string();
    if (!s) return record::fail(s.error());
    out = util::to_bytes(*s);
    return {};
  }
  return record::Codec<util::Bytes>::read_json(r, out);
}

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
