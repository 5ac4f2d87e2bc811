#include "clock/clock.h"

#include <chrono>
#include <limits>

#include "common/log.h"

namespace qor::clock {
namespace {

constexpr std::string_view LOG_TARGET = "qor_clock";
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

struct SinceEpoch {
  std::uint64_t secs;
  std::uint64_t nanos;
};

tl::expected<SinceEpoch, ClockError> since_epoch() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns < 0) return tl::unexpected(ClockError{});
  auto total = static_cast<std::uint64_t>(ns);
  return SinceEpoch{total / 1'000'000'000u, total % 1'000'000'000u};
}

std::uint64_t saturating_millis(const SinceEpoch& t) {
  if (t.secs > MAX / 1000) return MAX;
  std::uint64_t ms = t.secs * 1000;
  std::uint64_t add = t.nanos / 1'000'000u;
  return ms > MAX - add ? MAX : ms + add;
}

std::uint64_t or_zero(tl::expected<std::uint64_t, ClockError> r) {
  if (r) return *r;
  log::error(LOG_TARGET, ClockError::TEXT);
  return 0;
}

}  // namespace

tl::expected<std::uint64_t, ClockError> SystemClock::try_now_secs() {
  return since_epoch().map([](const SinceEpoch& t) { return t.secs; });
}

tl::expected<std::uint64_t, ClockError> SystemClock::try_now_millis() {
  return since_epoch().map(saturating_millis);
}

std::uint64_t SystemClock::now_secs() const { return or_zero(try_now_secs()); }
std::uint64_t SystemClock::now_millis() const { return or_zero(try_now_millis()); }

SharedClock system_clock() {
  static const SharedClock instance = std::make_shared<SystemClock>();
  return instance;
}

}  // namespace qor::clock
