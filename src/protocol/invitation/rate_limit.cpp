#include "protocol/invitation/rate_limit.h"

#include <algorithm>

namespace qor::protocol::context::invitation {

bool RateLimitTracker::is_allowed(const policy::RateLimit& limit, const clock::Clock& clock) {
  const std::uint64_t now = clock.now_secs();
  const std::uint64_t window = limit.window.secs;
  std::erase_if(accepts_, [&](std::uint64_t at) {
    const std::uint64_t age = now > at ? now - at : 0;
    return age >= window;
  });
  return accepts_.size() < limit.max_count;
}

}  // namespace qor::protocol::context::invitation
