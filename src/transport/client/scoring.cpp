#include "transport/client/scoring.h"

#include <cmath>
#include <limits>

namespace qor::transport {

void update_score(ScoreTable& table, const std::string& key, const ScoreEvent& event) {
  auto it = table.find(key);
  if (it == table.end()) it = table.emplace(key, ReliabilityScore{key}).first;
  auto& r = it->second;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ScoreEvent::DeliverySucceeded>) {
          r.total_sends += 1;
          r.delivery_success_rate = 0.7 * r.delivery_success_rate + 0.3;
          double v = std::fma(static_cast<double>(e.latency_ms), 0.3, static_cast<double>(r.average_latency_ms) * 0.7);
          if (!(v > 0))
            r.average_latency_ms = 0;
          else if (v >= 18446744073709551615.0)
            r.average_latency_ms = std::numeric_limits<std::uint64_t>::max();
          else
            r.average_latency_ms = static_cast<std::uint64_t>(v);
        } else if constexpr (std::is_same_v<E, ScoreEvent::DeliveryFailed>) {
          r.total_sends += 1;
          r.total_failures += 1;
          r.delivery_success_rate = 0.7 * r.delivery_success_rate;
        } else if constexpr (std::is_same_v<E, ScoreEvent::DeletionHonoured>) {
          r.deletion_compliance_rate = 0.7 * r.deletion_compliance_rate + 0.3;
        } else {
          r.deletion_compliance_rate = 0.7 * r.deletion_compliance_rate;
        }
      },
      event.value);
}

}  // namespace qor::transport
