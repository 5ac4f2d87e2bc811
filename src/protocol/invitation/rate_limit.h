#pragma once
// How often one receiving identity has accepted invitations automatically:
// the accept times in the order recorded, in seconds of the system clock.
#include <cstdint>
#include <vector>

#include "clock/clock.h"
#include "protocol/context_params/auto_accept.h"

namespace qor::protocol::context::invitation {

class RateLimitTracker {
 public:
  // Forgets every accept at least the window's whole seconds old (a time in
  // the future counts as age 0), then tells whether fewer than max_count remain.
  bool is_allowed(const policy::RateLimit& limit, const clock::Clock& clock);
  void record_accept(const clock::Clock& clock) { accepts_.push_back(clock.now_secs()); }

  const std::vector<std::uint64_t>& accepts() const { return accepts_; }

 private:
  std::vector<std::uint64_t> accepts_;
};

}  // namespace qor::protocol::context::invitation
