#pragma once
// Dummy blobs published at a steady pace to fresh random routing ids, so that
// a relay watching one participant's traffic learns less from its timing.
#include <chrono>
#include <optional>

#include "bytes/bytes.h"
#include "transport/client/profile.h"

namespace qor::transport {

struct CoverTrafficPace {
  std::size_t payload_size;
  std::chrono::milliseconds interval;
};
// Standard 1,024 bytes every 30 s, reduced 256 bytes every 120 s; none when off.
std::optional<CoverTrafficPace> pace(CoverTrafficMode mode);

// Random bytes up to the next bucket length (256, 1,024, 4,096, 16,384,
// 65,536, 262,144, then powers of two); not reversible.
util::Bytes pad_to_bucket(util::ByteView data);

class CoverTrafficGenerator {
 public:
  using Clock = std::chrono::steady_clock;
  explicit CoverTrafficGenerator(CoverTrafficMode mode, std::optional<std::chrono::milliseconds> interval = {})
      : mode_(mode), interval_override_(interval) {}
  // The padded payload to publish now, or nothing before the next slot;
  // missed slots are skipped, not made up.
  std::optional<util::Bytes> next_action(Clock::time_point now);
  std::optional<Clock::time_point> last_sent() const { return last_sent_; }

 private:
  CoverTrafficMode mode_;
  std::optional<std::chrono::milliseconds> interval_override_;
  std::optional<Clock::time_point> last_sent_;
};

}  // namespace qor::transport
