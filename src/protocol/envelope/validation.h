#pragma once
// Per-sender ordering on receipt: the sequence tracker refuses replays and
// regressions; the reorder buffer holds early messages until their gap closes,
// the buffer overflows, or the gap has waited too long.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/envelope/error.h"
#include "protocol/envelope/inner.h"

namespace qor::protocol::envelope::validation {

struct SenderKeyPair {
  std::string context_id;
  std::string sender_did;
  bool operator==(const SenderKeyPair&) const = default;
};
struct SenderKeyPairHash {
  std::size_t operator()(const SenderKeyPair& k) const noexcept;
};

struct SenderSequenceState {
  std::uint64_t next_expected = 1;
  std::uint64_t last_timestamp = 0;
};

class SequenceTracker {
 public:
  std::optional<std::uint64_t> expected_sequence(std::string_view context_id, std::string_view sender_did) const;
  // Nothing: in order. A number: the envelope is early and that one is missing.
  tl::expected<std::optional<std::uint64_t>, EnvelopeError> validate(const inner::InnerEnvelope& env) const;
  void advance(std::string_view context_id, std::string_view sender_did, std::uint64_t sequence,
               std::uint64_t timestamp);
  // Every sender's position, for saving, and one put back as saved.
  std::vector<std::pair<SenderKeyPair, SenderSequenceState>> positions() const;
  void restore(SenderKeyPair key, SenderSequenceState state);

 private:
  std::unordered_map<SenderKeyPair, SenderSequenceState, SenderKeyPairHash> states_;
};

struct BufferedMessage {
  inner::InnerEnvelope envelope;
  std::string sender_did;
  util::Bytes plaintext;
  std::uint64_t received_at_ms = 0;
};

enum class GapCloseReason { Timeout = 0, BufferFull = 1 };
std::string_view to_text(GapCloseReason r);
// The variant name, as debug output shows it (and the gap event carries).
inline std::ostream& operator<<(std::ostream& os, GapCloseReason r) { return os << to_text(r); }

struct GapInfo {
  std::string sender_did;
  std::string context_id;
  std::uint64_t expected_sequence = 0;
  std::uint64_t first_delivered_sequence = 0;
  GapCloseReason reason = GapCloseReason::Timeout;
};

struct ReleasedGap {
  GapInfo gap;
  std::vector<BufferedMessage> messages;  // ascending sequence
};

class ReorderBuffer {
 public:
  static constexpr std::size_t DEFAULT_CAPACITY = 100;
  static constexpr std::uint64_t DEFAULT_GAP_TIMEOUT_MS = 30'000;

  ReorderBuffer() = default;
  ReorderBuffer(std::size_t capacity, std::uint64_t gap_timeout_ms)
      : capacity_(capacity), gap_timeout_ms_(gap_timeout_ms) {}

  // Holds an early message. A duplicate sequence number is dropped (the first
  // is kept). Past capacity, everything held for the pair is released with a
  // BufferFull gap whose expected_sequence (0 here) the caller fills in.
  std::optional<ReleasedGap> buffer(BufferedMessage message);
  std::vector<BufferedMessage> drain_consecutive(std::string_view context_id, std::string_view sender_did,
                                                 std::uint64_t next);
  std::vector<ReleasedGap> drain_timed_out(std::uint64_t now_ms, const SequenceTracker& tracker);

  std::size_t held(std::string_view context_id, std::string_view sender_did) const;
  // Copies of every held message, for saving (put back with buffer()).
  std::vector<BufferedMessage> held_messages() const;

 private:
  std::unordered_map<SenderKeyPair, std::map<std::uint64_t, BufferedMessage>, SenderKeyPairHash> buffers_;
  std::size_t capacity_ = DEFAULT_CAPACITY;
  std::uint64_t gap_timeout_ms_ = DEFAULT_GAP_TIMEOUT_MS;
};

}  // namespace qor::protocol::envelope::validation
