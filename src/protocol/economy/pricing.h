#pragma once
// Pricing metrics (what a context can observe when it prices an action) and
// pricing variables (how one metric's value moves a running price).
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/economy/amount.h"
#include "protocol/economy/coefficient.h"
#include "record/record.h"

namespace qor::protocol::economy::types {

enum class PricingMetric : std::uint8_t {
  ContextMessageRate,
  MemberCount,
  RelayQueueDepth,
  TimeOfDay,
  SenderVelocity,
  StorageUsage,
};
inline constexpr std::size_t PRICING_METRIC_COUNT = 6;

std::string_view to_string(PricingMetric m);
inline std::ostream& operator<<(std::ostream& os, PricingMetric m) { return os << to_string(m); }

struct LinearVariable {
  PricingMetric metric = PricingMetric::ContextMessageRate;
  Coefficient coefficient;
  bool operator==(const LinearVariable&) const = default;

  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "PricingVariable::Linear";
  static constexpr auto fields() {
    return std::tuple{record::field("metric", &LinearVariable::metric),
                      record::field("coefficient", &LinearVariable::coefficient)};
  }
};

// (threshold in the metric's unit, amount added once the value reaches it)
using StepThreshold = std::pair<std::uint64_t, Amount>;

struct StepVariable {
  PricingMetric metric = PricingMetric::ContextMessageRate;
  std::vector<StepThreshold> thresholds;
  bool operator==(const StepVariable&) const = default;

  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "PricingVariable::Step";
  static constexpr auto fields() {
    return std::tuple{record::field("metric", &StepVariable::metric),
                      record::field("thresholds", &StepVariable::thresholds)};
  }
};

struct PricingVariable : std::variant<LinearVariable, StepVariable> {
  using variant::variant;

  PricingMetric metric() const {
    return std::visit([](const auto& v) { return v.metric; }, static_cast<const variant&>(*this));
  }
};

// Applies one variable to the running total at the metric's value `v`. None
// only when a linear term overflows (value above i64::MAX, or the product).
std::optional<std::uint64_t> apply_variable(const PricingVariable& var, std::uint64_t total, std::uint64_t v);

}  // namespace qor::protocol::economy::types

template <>
struct record::EnumNames<qor::protocol::economy::types::PricingMetric> {
  using M = qor::protocol::economy::types::PricingMetric;
  static constexpr std::string_view name = "PricingMetric";
  static constexpr std::array<std::pair<std::string_view, M>, 6> variants{{
      {"ContextMessageRate", M::ContextMessageRate},
      {"MemberCount", M::MemberCount},
      {"RelayQueueDepth", M::RelayQueueDepth},
      {"TimeOfDay", M::TimeOfDay},
      {"SenderVelocity", M::SenderVelocity},
      {"StorageUsage", M::StorageUsage},
  }};
};

template <>
struct record::EnumNames<qor::protocol::economy::types::PricingVariable> {
  static constexpr std::string_view name = "PricingVariable";
  static constexpr std::array<std::string_view, 2> names{"Linear", "Step"};
};
