#pragma once
// Capacity levels a member earns under a context's sybil policy, the rungs
// (tiers) that grant them, and the choice of a member's level.
#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "protocol/participation/real_codec.h"
#include "protocol/participation/trust_signal.h"
#include "record/record.h"

namespace qor::protocol::trust::sybil {

enum class EarnedCapacityLevel : std::uint8_t { New, Developing, Established, Veteran };

std::string_view to_string(EarnedCapacityLevel level);

// One rung: the level it grants and the three minimums (all inclusive) an
// identity must reach. Nothing is validated: a NaN strength is never met.
struct CapacityTierThreshold {
  EarnedCapacityLevel level = EarnedCapacityLevel::New;
  std::uint32_t min_signal_breadth = 0;
  double min_weighted_strength = 0.0;
  std::uint64_t min_identity_age_secs = 0;
  bool operator==(const CapacityTierThreshold&) const = default;

  static constexpr std::string_view record_name = "CapacityTierThreshold";
  static constexpr auto fields() {
    using T = CapacityTierThreshold;
    return std::tuple{record::field("level", &T::level), record::field("min_signal_breadth", &T::min_signal_breadth),
                      record::field("min_weighted_strength", &T::min_weighted_strength, REAL),
                      record::field("min_identity_age_secs", &T::min_identity_age_secs)};
  }
};

// Tiers in the order they are tried: the first one met decides, so a policy
// lists them from the most demanding down.
struct CapacityTierPolicy {
  std::vector<CapacityTierThreshold> tiers;
  bool operator==(const CapacityTierPolicy&) const = default;

  static constexpr std::string_view record_name = "CapacityTierPolicy";
  static constexpr auto fields() { return std::tuple{record::field("tiers", &CapacityTierPolicy::tiers)}; }

  // The level of the first tier the identity meets at `now`, else New.
  EarnedCapacityLevel evaluate(const IdentityDepthAssessment& assessment, const FreshnessWeight& freshness,
                               std::uint64_t now) const;
};

// Seconds since the earliest signal (0 without signals or when it lies ahead).
std::uint64_t identity_age(const IdentityDepthAssessment& assessment, std::uint64_t now);

}  // namespace qor::protocol::trust::sybil

template <>
struct record::EnumNames<qor::protocol::trust::sybil::EarnedCapacityLevel> {
  using L = qor::protocol::trust::sybil::EarnedCapacityLevel;
  static constexpr std::string_view name = "EarnedCapacityLevel";
  static constexpr std::array<std::pair<std::string_view, L>, 4> variants{{
      {"New", L::New},
      {"Developing", L::Developing},
      {"Established", L::Established},
      {"Veteran", L::Veteran},
  }};
};
