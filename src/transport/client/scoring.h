#pragma once
// Reliability records of relays, updated by exponential smoothing (0.3 for
// the new observation, 0.7 for the old value).
#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>

namespace qor::transport {

struct ReliabilityScore {
  std::string relay_url;
  double delivery_success_rate = 1.0;
  std::uint64_t average_latency_ms = 0;
  double deletion_compliance_rate = 1.0;
  std::uint64_t total_sends = 0;
  std::uint64_t total_failures = 0;
  bool operator==(const ReliabilityScore&) const = default;
};

struct ScoreEvent {
  struct DeliverySucceeded {
    std::uint64_t latency_ms;
  };
  struct DeliveryFailed {};
  struct DeletionHonoured {};
  struct DeletionIgnored {};
  std::variant<DeliverySucceeded, DeliveryFailed, DeletionHonoured, DeletionIgnored> value;
};

using ScoreTable = std::unordered_map<std::string, ReliabilityScore>;

void update_score(ScoreTable& table, const std::string& key, const ScoreEvent& event);

}  // namespace qor::transport
