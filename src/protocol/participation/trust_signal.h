#pragma once
// The evidence an identity shows when it joins a context or proposes in one
// (trust signals, held in memory only), the signals a context's sybil policy
// demands, and how a signal's weight decays with its age.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "protocol/participation/real_codec.h"
#include "protocol/trust/threshold.h"
#include "record/record.h"

namespace qor::protocol::trust::sybil {

// The position is the index readers accept in place of the name.
enum class TrustSignalCategory : std::uint8_t {
  SocialAttestation,
  DeviceAttestation,
  ParticipationHistory,  // strength: seconds of participation
  ParticipationRecord,   // strength: events authored
  EconomicActivity,      // strength: total spent, smallest currency unit
  Endorsement,           // the only category whose threshold requirement is evaluated
};

// "Endorsement", as written on the wire and in error texts.
std::string_view to_string(TrustSignalCategory category);

struct TrustSignal {
  TrustSignalCategory category = TrustSignalCategory::SocialAttestation;
  std::uint64_t strength = 0;      // in the unit of its category
  std::uint64_t observed_at = 0;   // Unix seconds the evidence was established
  std::optional<std::string> detail;  // free text, read by nothing
  bool operator==(const TrustSignal&) const = default;
};

struct IdentityDepthAssessment {
  std::string subject_did;
  std::map<TrustSignalCategory, TrustSignal> signals;  // at most one per category
  std::uint64_t assessed_at = 0;
  std::uint32_t signal_breadth = 0;  // kept equal to signals.size() by whoever builds it
  bool operator==(const IdentityDepthAssessment&) const = default;

  // Adds (or replaces) the signal of its category and keeps the breadth in step.
  void add(TrustSignal signal);
};

// A signal an identity must show: present, no older than max_age_secs and at
// least min_strength strong. The threshold requirement counts only on an
// Endorsement; on another category it is carried and ignored.
struct RequiredSignal {
  TrustSignalCategory category = TrustSignalCategory::SocialAttestation;
  std::uint64_t min_strength = 0;
  std::uint64_t max_age_secs = 0;
  std::optional<ThresholdRequirement> threshold_requirement;
  bool operator==(const RequiredSignal&) const = default;

  static constexpr std::string_view record_name = "RequiredSignal";
  static constexpr auto fields() {
    using R = RequiredSignal;
    // Always written (nil when absent); an array of three reads as absent.
    return std::tuple{record::field("category", &R::category), record::field("min_strength", &R::min_strength),
                      record::field("max_age_secs", &R::max_age_secs),
                      record::field("threshold_requirement", &R::threshold_requirement, record::DEFAULT)};
  }
};

// How a signal's weight halves with age; half_life_secs 0 turns decay off.
// min_weight floors decayed weights only, whatever its value.
struct FreshnessWeight {
  std::uint64_t half_life_secs = 0;
  double min_weight = 0.0;
  bool operator==(const FreshnessWeight&) const = default;

  static constexpr std::string_view record_name = "FreshnessWeight";
  static constexpr auto fields() {
    return std::tuple{record::field("half_life_secs", &FreshnessWeight::half_life_secs),
                      record::field("min_weight", &FreshnessWeight::min_weight, REAL)};
  }
};

// Seconds from `observed_at` to `now`; 0 for evidence dated at or after now.
inline std::uint64_t signal_age(std::uint64_t observed_at, std::uint64_t now) {
  return observed_at < now ? now - observed_at : 0;
}

// 1.0 without decay or for evidence not older than now; otherwise
// 2^-(age / half_life), raised to min_weight when that is greater.
double freshness_weight(const FreshnessWeight& config, std::uint64_t observed_at, std::uint64_t now);

// The sum over every signal of strength times weight; -0.0 without signals.
double weighted_strength(const IdentityDepthAssessment& assessment, const FreshnessWeight& config, std::uint64_t now);

}  // namespace qor::protocol::trust::sybil

template <>
struct record::EnumNames<qor::protocol::trust::sybil::TrustSignalCategory> {
  using C = qor::protocol::trust::sybil::TrustSignalCategory;
  static constexpr std::string_view name = "TrustSignalCategory";
  static constexpr std::array<std::pair<std::string_view, C>, 6> variants{{
      {"SocialAttestation", C::SocialAttestation},
      {"DeviceAttestation", C::DeviceAttestation},
      {"ParticipationHistory", C::ParticipationHistory},
      {"ParticipationRecord", C::ParticipationRecord},
      {"EconomicActivity", C::EconomicActivity},
      {"Endorsement", C::Endorsement},
  }};
};
