#pragma once
// One entry of a context's append-only log and the signer the log borrows.
// Events are written in MessagePack only: positionally for the leaf hash,
// with field names for stores and exports.
#include <array>
#include <cstdint>
#include <string>
#include <tuple>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "event_log/error.h"
#include "event_log/event_type.h"
#include "record/bin_bytes.h"
#include "record/record.h"

template <>
struct record::EnumNames<qor::event_log::EventType> {
  static constexpr std::string_view name = "EventType";
  static constexpr auto variants = [] {
    std::array<std::pair<std::string_view, qor::event_log::EventType>, qor::event_log::EVENT_TYPE_COUNT> v{};
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = {qor::event_log::EVENT_TYPE_NAMES[i], static_cast<qor::event_log::EventType>(i)};
    return v;
  }();
};

namespace qor::event_log {

using Hash = std::array<std::uint8_t, 32>;

using record::BinBytesCodec;

struct EventPayload {
  util::Bytes data;
  bool operator==(const EventPayload&) const = default;

  static constexpr std::string_view record_name = "EventPayload";
  static constexpr auto fields() { return std::tuple{record::field("data", &EventPayload::data, BinBytesCodec{})}; }
};

// Fields in declaration order, which is also their order in every encoding.
struct Event {
  EventType event_type = EventType::ContextCreated;
  std::string actor_did;
  std::uint64_t timestamp = 0;
  std::uint64_t sequence = 0;
  EventPayload payload;
  Hash prev_hash{};
  // Empty for every event this system creates; carried and hashed unchanged.
  util::Bytes signature;
  bool operator==(const Event&) const = default;

  static constexpr std::string_view record_name = "Event";
  static constexpr auto fields() {
    return std::tuple{record::field("event_type", &Event::event_type),
                      record::field("actor_did", &Event::actor_did),
                      record::field("timestamp", &Event::timestamp),
                      record::field("sequence", &Event::sequence),
                      record::field("payload", &Event::payload),
                      record::field("prev_hash", &Event::prev_hash),
                      record::field("signature", &Event::signature, BinBytesCodec{})};
  }
};

// Named form: the stored and exported form. Positional form: the hashing form.
tl::expected<util::Bytes, EventLogError> encode_event(const Event& e, record::Form form = record::Form::Named);
// Either form; a failure carries the codec's text.
tl::expected<Event, std::string> decode_event(util::ByteView bytes);
// A context export: a MessagePack array of events in the named form.
tl::expected<util::Bytes, EventLogError> encode_event_list(const std::vector<Event>& events);
tl::expected<std::vector<Event>, std::string> decode_event_list(util::ByteView bytes);
// A JSON object keyed by the field names, or an array of the seven values.
tl::expected<Event, std::string> event_from_json(std::string_view text);
tl::expected<std::vector<Event>, std::string> events_from_json(std::string_view text);

// Key custody signs on the log's behalf; the log never holds keys.
// A failure is reported as the custody's own text.
class EventLogSigner {
 public:
  virtual ~EventLogSigner() = default;
  virtual tl::expected<util::Bytes, std::string> sign(util::ByteView message) = 0;
};

}  // namespace qor::event_log
