#pragma once
// A context's anti-spam pricing: the steps by which a fast sender's price
// rises, the floor and cap of the result, and a hard-rate-limit setting.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/economy/amount.h"
#include "protocol/economy/rate_limit.h"
#include "protocol/economy/snapshot_error.h"
#include "record/record.h"

namespace qor::protocol::economy::antispam {

using types::Amount;

struct EscalationThreshold {
  std::uint64_t velocity_threshold = 0;  // reached when the velocity is at least this
  Amount additional_cost;
  bool operator==(const EscalationThreshold&) const = default;

  static constexpr std::string_view record_name = "EscalationThreshold";
  static constexpr auto fields() {
    return std::tuple{record::field("velocity_threshold", &EscalationThreshold::velocity_threshold),
                      record::field("additional_cost", &EscalationThreshold::additional_cost)};
  }
};

struct EscalationConfig {
  std::vector<EscalationThreshold> thresholds;  // any order; every reached step adds
  bool operator==(const EscalationConfig&) const = default;

  static constexpr std::string_view record_name = "EscalationConfig";
  static constexpr auto fields() { return std::tuple{record::field("thresholds", &EscalationConfig::thresholds)}; }
};

// Base plus every reached step (saturating), raised to the floor, then lowered
// to the cap (so the cap wins over a floor above it).
Amount escalate(Amount base, std::uint64_t velocity, const EscalationConfig& escalation,
                std::optional<Amount> floor, std::optional<Amount> cap);

struct ContextMessagePricingConfig {
  Amount base_cost;
  EscalationConfig escalation;
  std::optional<Amount> floor;
  std::optional<Amount> cap;
  HardRateLimitConfig hard_rate_limit;
  bool operator==(const ContextMessagePricingConfig&) const = default;

  // base 1; steps 10->1, 50->10, 200->100; floor 1; cap 1000; refill 200, burst 10.
  static ContextMessagePricingConfig defaults();
  // The hard rate limit's checks, then floor <= cap when both are present.
  tl::expected<void, SnapshotValidationError> validate() const;

  static constexpr std::string_view record_name = "ContextMessagePricingConfig";
  static constexpr auto fields() {
    return std::tuple{record::field("base_cost", &ContextMessagePricingConfig::base_cost),
                      record::field("escalation", &ContextMessagePricingConfig::escalation),
                      record::field("floor", &ContextMessagePricingConfig::floor),
                      record::field("cap", &ContextMessagePricingConfig::cap),
                      record::field("hard_rate_limit", &ContextMessagePricingConfig::hard_rate_limit)};
  }
};

}  // namespace qor::protocol::economy::antispam
