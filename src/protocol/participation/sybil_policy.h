#pragma once
// A context's sybil-resistance policy (carried in its parameters) and the
// check a joining identity's trust signals must pass under it.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <tl/expected.hpp>

#include "clock/clock.h"
#include "protocol/participation/capacity.h"
#include "protocol/participation/real_codec.h"
#include "protocol/participation/trust_signal.h"
#include "protocol/trust/resolver.h"
#include "protocol/trust/revocation.h"
#include "protocol/trust/threshold.h"
#include "record/record.h"

namespace qor::protocol::trust::sybil {

struct ContextSybilPolicy {
  std::optional<std::uint32_t> min_signal_breadth;  // absent: no breadth check
  std::optional<double> min_weighted_strength;      // absent (or NaN): no total-strength check
  std::vector<RequiredSignal> required_signals;     // checked in list order
  FreshnessWeight freshness_config;
  CapacityTierPolicy capacity_policy;  // read by the capacity evaluation only
  bool require_device_attestation = false;
  bool operator==(const ContextSybilPolicy&) const = default;

  static constexpr std::string_view record_name = "ContextSybilPolicy";
  static constexpr auto fields() {
    using P = ContextSybilPolicy;
    return std::tuple{record::field("min_signal_breadth", &P::min_signal_breadth),
                      record::field("min_weighted_strength", &P::min_weighted_strength, OPTIONAL_REAL, record::DEFAULT),
                      record::field("required_signals", &P::required_signals),
                      record::field("freshness_config", &P::freshness_config),
                      record::field("capacity_policy", &P::capacity_policy),
                      record::field("require_device_attestation", &P::require_device_attestation)};
  }
};

// Why an identity was refused; to_string() is the user-facing text.
struct SybilResistanceError {
  enum class Kind {
    InsufficientSignalBreadth,
    InsufficientWeightedStrength,
    MissingRequiredSignal,
    SignalStrengthTooLow,
    SignalTooStale,
    DeviceAttestationRequired,
    EndorsementIndependenceInsufficient,
  };
  Kind kind = Kind::DeviceAttestationRequired;
  TrustSignalCategory category = TrustSignalCategory::SocialAttestation;  // the three per-signal kinds
  // Breadth: required and found. Strength too low: min_strength and the
  // signal's strength. Too stale: max_age_secs and the signal's age.
  std::uint64_t required = 0;
  std::uint64_t found = 0;
  double required_strength = 0.0;  // weighted strength only
  double found_strength = 0.0;
  // Endorsement independence only.
  std::string reason;
  double independence_score = 0.0;
  double independence_threshold = 0.0;
  std::uint32_t attestor_count = 0;
  std::uint32_t required_count = 0;

  static SybilResistanceError insufficient_signal_breadth(std::uint32_t required, std::uint32_t found);
  static SybilResistanceError insufficient_weighted_strength(double required, double found);
  static SybilResistanceError missing_required_signal(TrustSignalCategory category);
  static SybilResistanceError signal_strength_too_low(std::uint64_t required, std::uint64_t strength,
                                                      TrustSignalCategory category);
  static SybilResistanceError signal_too_stale(std::uint64_t max_age_secs, std::uint64_t signal_age_secs,
                                               TrustSignalCategory category);
  static SybilResistanceError device_attestation_required();
  static SybilResistanceError endorsement_independence_insufficient(std::string reason, double score, double threshold,
                                                                    std::uint32_t attestor_count,
                                                                    std::uint32_t required_count);

  std::string to_string() const;
  bool operator==(const SybilResistanceError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const SybilResistanceError& e) { return os << e.to_string(); }

// The endorsers of the identity and what their attestations are verified
// against: an endorsement counts only when its attestation verifies in full
// (signature, evidence, expiry, revocation), so that forged or stale
// endorsements cannot lift a sybil over the threshold.
struct Endorsers {
  const std::vector<AttestorInfo>& attestors;
  const DidPublicKeyResolver& resolver;
  const clock::Clock& clock;
  const AttestationRevocationChecker* revocations = nullptr;
};

// Device attestation, breadth, weighted strength, each required signal in
// list order (presence, age, strength), then endorsement independence; the
// first failing check decides. `endorsers` null means none were provided.
tl::expected<void, SybilResistanceError> evaluate_sybil_resistance(const IdentityDepthAssessment& assessment,
                                                                   const ContextSybilPolicy& policy, std::uint64_t now,
                                                                   const Endorsers* endorsers = nullptr);

}  // namespace qor::protocol::trust::sybil
