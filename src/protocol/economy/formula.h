#pragma once
// Pricing formulas: a base cost moved by metric-driven variables, held between
// an optional floor and cap; and the metric values callers pass in to price.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/economy/amount.h"
#include "protocol/economy/pricing.h"
#include "record/record.h"

namespace qor::protocol::economy::types {

struct PricingFormula {
  Amount base_cost;
  std::vector<PricingVariable> variables;
  std::optional<Amount> cap;
  std::optional<Amount> floor;
  bool operator==(const PricingFormula&) const = default;

  static constexpr std::string_view record_name = "PricingFormula";
  static constexpr auto fields() {
    return std::tuple{record::field("base_cost", &PricingFormula::base_cost),
                      record::field("variables", &PricingFormula::variables),
                      record::field("cap", &PricingFormula::cap),
                      record::field("floor", &PricingFormula::floor)};
  }
};

using MetricSnapshot = std::vector<std::pair<PricingMetric, std::uint64_t>>;

// One value per PricingMetric, in the enumeration's order; a metric the caller
// cannot observe is 0. Never encoded.
struct ObservableMetrics {
  std::uint64_t context_message_rate = 0;
  std::uint64_t member_count = 0;
  std::uint64_t relay_queue_depth = 0;
  std::uint64_t time_of_day = 0;
  std::uint64_t sender_velocity = 0;
  std::uint64_t storage_usage = 0;
  bool operator==(const ObservableMetrics&) const = default;

  std::uint64_t value(PricingMetric m) const;
  // One (metric, value) pair per distinct metric the formula references, in
  // order of first reference.
  MetricSnapshot snapshot_for_formula(const PricingFormula& formula) const;
};

// The metrics the runtime has no source for.
constexpr bool is_available(PricingMetric m) {
  return m != PricingMetric::RelayQueueDepth && m != PricingMetric::StorageUsage;
}

struct UnavailableMetricError {
  std::vector<PricingMetric> metrics;  // distinct, in order of first reference; never empty
  bool operator==(const UnavailableMetricError&) const = default;
  // "pricing formula references unavailable metrics: RelayQueueDepth, StorageUsage"
  std::string to_string() const;
};

}  // namespace qor::protocol::economy::types
