#pragma once
// What a context demands of an agent's past participation before admitting
// it: a counter of a signed participation profile, a comparison with a bound,
// how old the evidence may be and from how many distinct signers it must come.
//
// Plain values: nothing is refused when a requirement is built, written or
// read; one that can never be met (LessThan 0) simply fails the check.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "record/record.h"

namespace qor::protocol::trust::participation {

// The order is the order of the counters of a profile; readers also take
// the position in place of the name.
enum class ParticipationFact : std::uint8_t {
  ParticipationDuration,
  GovernanceActionsAgainst,
  GovernanceActionsBy,
  OutletInvocationCount,
  ContextCreationCount,
  RoleProgressionCount,
  AttestationCount,
};

namespace threshold {
struct GreaterThan : record::Newtype<std::uint64_t, GreaterThan> {};
struct LessThan : record::Newtype<std::uint64_t, LessThan> {};
struct AtLeast : record::Newtype<std::uint64_t, AtLeast> {};
struct AtMost : record::Newtype<std::uint64_t, AtMost> {};
struct Equals : record::Newtype<std::uint64_t, Equals> {};
}  // namespace threshold

// A comparator with its bound; written as a one-entry map from the
// comparator's name to the bound, and read only so.
struct ParticipationThreshold : std::variant<threshold::GreaterThan, threshold::LessThan, threshold::AtLeast,
                                             threshold::AtMost, threshold::Equals> {
  using variant::variant;
  enum class Kind : std::uint8_t { GreaterThan, LessThan, AtLeast, AtMost, Equals };

  static ParticipationThreshold make(Kind kind, std::uint64_t bound);
  Kind kind() const { return static_cast<Kind>(index()); }
  std::uint64_t bound() const;
  // Exact unsigned comparison of a counter value with the bound.
  bool is_satisfied_by(std::uint64_t value) const;
};

struct RequireParticipation {
  ParticipationFact fact = ParticipationFact::ParticipationDuration;
  ParticipationThreshold threshold;
  std::uint64_t max_age_secs = 0;  // a profile older than this is not looked at
  std::uint32_t min_contexts = 0;  // distinct signers needed; 0 demands as much as 1
  bool operator==(const RequireParticipation&) const = default;

  static constexpr std::string_view record_name = "RequireParticipation";
  static constexpr auto fields() {
    using R = RequireParticipation;
    return std::tuple{record::field("fact", &R::fact), record::field("threshold", &R::threshold),
                      record::field("max_age_secs", &R::max_age_secs),
                      record::field("min_contexts", &R::min_contexts)};
  }
};

// Diagnostic texts: "AttestationCount", "AtLeast(5)".
std::string_view to_string(ParticipationFact fact);
std::string to_string(const ParticipationThreshold& threshold);

}  // namespace qor::protocol::trust::participation

template <>
struct record::EnumNames<qor::protocol::trust::participation::ParticipationFact> {
  using F = qor::protocol::trust::participation::ParticipationFact;
  static constexpr std::string_view name = "ParticipationFact";
  static constexpr std::array<std::pair<std::string_view, F>, 7> variants{{
      {"ParticipationDuration", F::ParticipationDuration},
      {"GovernanceActionsAgainst", F::GovernanceActionsAgainst},
      {"GovernanceActionsBy", F::GovernanceActionsBy},
      {"OutletInvocationCount", F::OutletInvocationCount},
      {"ContextCreationCount", F::ContextCreationCount},
      {"RoleProgressionCount", F::RoleProgressionCount},
      {"AttestationCount", F::AttestationCount},
  }};
};

template <>
struct record::EnumNames<qor::protocol::trust::participation::ParticipationThreshold> {
  static constexpr std::string_view name = "ParticipationThreshold";
  static constexpr std::array<std::string_view, 5> names{"GreaterThan", "LessThan", "AtLeast", "AtMost", "Equals"};
};
