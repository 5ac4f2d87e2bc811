#include "common/metrics.h"

#include <atomic>

namespace qor::metrics {
namespace {
std::atomic<std::shared_ptr<Recorder>>& slot_metrics() {
  static std::atomic<std::shared_ptr<Recorder>> s;
  return s;
}
}  // namespace

void set_recorder(std::shared_ptr<Recorder> recorder) { slot_metrics().store(std::move(recorder)); }

void increment_counter(std::string_view name, std::uint64_t by) {
  if (auto r = slot_metrics().load()) r->counter(name, by);
}
void set_gauge(std::string_view name, double value) {
  if (auto r = slot_metrics().load()) r->gauge(name, value);
}
void record_duration(std::string_view name, std::chrono::duration<double> elapsed) {
  if (auto r = slot_metrics().load()) r->histogram(name, elapsed.count());
}

void MemoryRecorder::counter(std::string_view name, std::uint64_t increment) {
  std::lock_guard lock(mu_);
  auto it = counters_.find(name);
  if (it == counters_.end()) it = counters_.emplace(std::string(name), 0).first;
  it->second += increment;
}
void MemoryRecorder::gauge(std::string_view name, double value) {
  std::lock_guard lock(mu_);
  gauges_[std::string(name)] = value;
}
void MemoryRecorder::histogram(std::string_view name, double seconds) {
  std::lock_guard lock(mu_);
  histograms_[std::string(name)].push_back(seconds);
}
std::uint64_t MemoryRecorder::counter_value(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = counters_.find(name);
  return it == counters_.end() ? 0 : it->second;
}
double MemoryRecorder::gauge_value(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = gauges_.find(name);
  return it == gauges_.end() ? 0.0 : it->second;
}
std::vector<double> MemoryRecorder::histogram_values(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = histograms_.find(name);
  return it == histograms_.end() ? std::vector<double>{} : it->second;
}

}  // namespace qor::metrics
