#include "transport/client/cover_traffic.h"

#include "primitives/primitives.h"

namespace qor::transport {

std::optional<CoverTrafficPace> pace(CoverTrafficMode mode) {
  switch (mode) {
    case CoverTrafficMode::Standard: return CoverTrafficPace{1024, std::chrono::seconds(30)};
    case CoverTrafficMode::Reduced: return CoverTrafficPace{256, std::chrono::seconds(120)};
    case CoverTrafficMode::Off: return std::nullopt;
  }
  return std::nullopt;
}

util::Bytes pad_to_bucket(util::ByteView data) {
  std::size_t n = data.size(), target = 0;
  for (std::size_t bucket : {256u, 1024u, 4096u, 16384u, 65536u, 262144u})
    if (n <= bucket) {
      target = bucket;
      break;
    }
  if (target == 0) {
    target = 524'288;
    while (target < n) target *= 2;
  }
  util::Bytes out(data.begin(), data.end());
  if (target > n) {
    auto fill = primitives::random_bytes(target - n);
    out.insert(out.end(), fill.begin(), fill.end());
  }
  return out;
}

std::optional<util::Bytes> CoverTrafficGenerator::next_action(Clock::time_point now) {
  auto p = pace(mode_);
  if (!p) return std::nullopt;
  auto interval = interval_override_.value_or(p->interval);
  if (!last_sent_) {
    last_sent_ = now;
  } else {
    if (now < *last_sent_ + interval) return std::nullopt;
    auto slots = (now - *last_sent_) / interval;
    *last_sent_ += slots * interval;
  }
  util::Bytes payload = primitives::random_bytes(p->payload_size);
  payload[0] = 0x00;
  return pad_to_bucket(payload);
}

}  // namespace qor::transport
