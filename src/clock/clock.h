#pragma once
// Wall-clock time as whole seconds or milliseconds since the Unix epoch,
// behind one interface so that time-dependent state can be driven by a
// substitute clock in tests.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include <tl/expected.hpp>

namespace qor::clock {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t now_secs() const = 0;
  virtual std::uint64_t now_millis() const = 0;
};

using SharedClock = std::shared_ptr<const Clock>;

// The one way reading the wall clock can fail.
struct ClockError {
  static constexpr std::string_view TEXT = "system clock is unavailable or before Unix epoch";
  std::string_view text() const { return TEXT; }
};

// The operating system's wall clock. Stateless; not monotonic.
class SystemClock final : public Clock {
 public:
  // A time before the Unix epoch reads as 0 and is logged with ClockError's
  // text; callers that must refuse instead use the try_ forms.
  std::uint64_t now_secs() const override;
  std::uint64_t now_millis() const override;

  static tl::expected<std::uint64_t, ClockError> try_now_secs();
  static tl::expected<std::uint64_t, ClockError> try_now_millis();
};

SharedClock system_clock();

// Time source of the relay's blob storage: SystemClock seconds.
struct SystemTimeSource {
  std::uint64_t operator()() const { return SystemClock{}.now_secs(); }
};

// A clock that moves only when told to; safe to share between threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t millis = 0) : millis_(millis) {}
  std::uint64_t now_secs() const override { return millis_.load() / 1000; }
  std::uint64_t now_millis() const override { return millis_.load(); }
  void set_millis(std::uint64_t millis) { millis_.store(millis); }
  void set_secs(std::uint64_t secs) { millis_.store(secs * 1000); }
  void advance_millis(std::uint64_t delta) { millis_.fetch_add(delta); }
  void advance_secs(std::uint64_t delta) { millis_.fetch_add(delta * 1000); }

 private:
  std::atomic<std::uint64_t> millis_;
};

}  // namespace qor::clock
