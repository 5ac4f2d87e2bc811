#pragma once
// Metrics facade: counters, gauges and duration histograms by name. Nothing is
// recorded unless an embedder or a test installs a recorder.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qor::metrics {

inline constexpr std::string_view MESSAGES_SENT_TOTAL = "qor_messages_sent_total";
inline constexpr std::string_view MESSAGES_RECEIVED_TOTAL = "qor_messages_received_total";
inline constexpr std::string_view ACTIVE_CONTEXTS = "qor_active_contexts";
inline constexpr std::string_view BUFFER_OCCUPANCY = "qor_buffer_occupancy";
inline constexpr std::string_view MLS_ENCRYPT_DURATION_SECONDS = "qor_mls_encrypt_duration_seconds";
inline constexpr std::string_view MLS_DECRYPT_DURATION_SECONDS = "qor_mls_decrypt_duration_seconds";
inline constexpr std::string_view PERSISTENCE_FAILURES_TOTAL = "qor_persistence_failures_total";
inline constexpr std::string_view PSEUDONYM_ANNOUNCEMENTS_REJECTED_TOTAL =
    "qor_pseudonym_announcements_rejected_total";
inline constexpr std::string_view SAGA_REPAIR_NEEDED_TOTAL = "qor_saga_repair_needed_total";
inline constexpr std::string_view SAGA_CALLER_REVERSAL_OUTSTANDING_TOTAL =
    "qor_saga_caller_reversal_outstanding_total";
inline constexpr std::string_view CLASS_S_TOKEN_DROPPED_UNCOMMITTED_TOTAL =
    "qor_class_s_token_dropped_uncommitted_total";

class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual void counter(std::string_view name, std::uint64_t increment) = 0;
  virtual void gauge(std::string_view name, double value) = 0;
  virtual void histogram(std::string_view name, double seconds) = 0;
};

void set_recorder(std::shared_ptr<Recorder> recorder);
void increment_counter(std::string_view name, std::uint64_t by = 1);
void set_gauge(std::string_view name, double value);
void record_duration(std::string_view name, std::chrono::duration<double> elapsed);

// Records the time from construction to destruction into a histogram.
class ScopedTimer {
 public:
  explicit ScopedTimer(std::string_view name) : name_(name), start_(std::chrono::steady_clock::now()) {}
  ~ScopedTimer() { record_duration(name_, std::chrono::steady_clock::now() - start_); }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  std::string_view name_;
  std::chrono::steady_clock::time_point start_;
};

// A recorder that keeps totals in memory, for tests.
class MemoryRecorder : public Recorder {
 public:
  void counter(std::string_view name, std::uint64_t increment) override;
  void gauge(std::string_view name, double value) override;
  void histogram(std::string_view name, double seconds) override;
  std::uint64_t counter_value(std::string_view name) const;
  double gauge_value(std::string_view name) const;
  std::vector<double> histogram_values(std::string_view name) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::uint64_t, std::less<>> counters_;
  std::map<std::string, double, std::less<>> gauges_;
  std::map<std::string, std::vector<double>, std::less<>> histograms_;
};

}  // namespace qor::metrics
