#include "protocol/economy/formula.h"

#include <algorithm>

namespace qor::protocol::economy::types {

std::uint64_t ObservableMetrics::value(PricingMetric m) const {
  switch (m) {
    case PricingMetric::ContextMessageRate: return context_message_rate;
    case PricingMetric::MemberCount: return member_count;
    case PricingMetric::RelayQueueDepth: return relay_queue_depth;
    case PricingMetric::TimeOfDay: return time_of_day;
    case PricingMetric::SenderVelocity: return sender_velocity;
    case PricingMetric::StorageUsage: return storage_usage;
  }
  return 0;
}

MetricSnapshot ObservableMetrics::snapshot_for_formula(const PricingFormula& formula) const {
  MetricSnapshot out;
  for (const auto& var : formula.variables) {
    const PricingMetric m = var.metric();
    if (std::none_of(out.begin(), out.end(), [&](const auto& p) { return p.first == m; })) {
      out.emplace_back(m, value(m));
    }
  }
  return out;
}

std::string UnavailableMetricError::to_string() const {
  std::string out = "pricing formula references unavailable metrics: ";
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    if (i) out += ", ";
    out += types::to_string(metrics[i]);
  }
  return out;
}

}  // namespace qor::protocol::economy::types
