#pragma once
// One entry of a context's append-only log and the signer the log borrows.
#include <array>
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "event_log/error.h"
#include "event_log/event_type.h"

namespace qor::event_log {

using Hash = std::array<std::uint8_t, 32>;

struct EventPayload {
  util::Bytes data;
  bool operator==(const EventPayload&) const = default;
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
};

// Key custody signs on the log's behalf; the log never holds keys.
// A failure is reported as the custody's own text.
class EventLogSigner {
 public:
  virtual ~EventLogSigner() = default;
  virtual tl::expected<util::Bytes, std::string> sign(util::ByteView message) = 0;
};

}  // namespace qor::event_log
