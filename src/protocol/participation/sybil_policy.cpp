#include "protocol/participation/sybil_policy.h"

#include <cmath>
#include <cstdio>
#include <set>

namespace qor::protocol::trust::sybil {

namespace {

using Kind = SybilResistanceError::Kind;

// Two digits after the point; "-0.00" for negative zero, "NaN" and "inf"
// for values that are no numbers.
std::string two_places(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

const std::string NO_ATTESTORS = "attestors required for endorsement independence check but not provided";

}  // namespace

SybilResistanceError SybilResistanceError::insufficient_signal_breadth(std::uint32_t required, std::uint32_t found) {
  SybilResistanceError e;
  e.kind = Kind::InsufficientSignalBreadth;
  e.required = required;
  e.found = found;
  return e;
}

SybilResistanceError SybilResistanceError::insufficient_weighted_strength(double required, double found) {
  SybilResistanceError e;
  e.kind = Kind::InsufficientWeightedStrength;
  e.required_strength = required;
  e.found_strength = found;
  return e;
}

SybilResistanceError SybilResistanceError::missing_required_signal(TrustSignalCategory category) {
  SybilResistanceError e;
  e.kind = Kind::MissingRequiredSignal;
  e.category = category;
  return e;
}

SybilResistanceError SybilResistanceError::signal_strength_too_low(std::uint64_t required, std::uint64_t strength,
                                                                   TrustSignalCategory category) {
  SybilResistanceError e;
  e.kind = Kind::SignalStrengthTooLow;
  e.required = required;
  e.found = strength;
  e.category = category;
  return e;
}

SybilResistanceError SybilResistanceError::signal_too_stale(std::uint64_t max_age_secs, std::uint64_t signal_age_secs,
                                                            TrustSignalCategory category) {
  SybilResistanceError e;
  e.kind = Kind::SignalTooStale;
  e.required = max_age_secs;
  e.found = signal_age_secs;
  e.category = category;
  return e;
}

SybilResistanceError SybilResistanceError::device_attestation_required() {
  SybilResistanceError e;
  e.kind = Kind::DeviceAttestationRequired;
  return e;
}

SybilResistanceError SybilResistanceError::endorsement_independence_insufficient(std::string reason, double score,
                                                                                 double threshold,
                                                                                 std::uint32_t attestor_count,
                                                                                 std::uint32_t required_count) {
  SybilResistanceError e;
  e.kind = Kind::EndorsementIndependenceInsufficient;
  e.reason = std::move(reason);
  e.independence_score = score;
  e.independence_threshold = threshold;
  e.attestor_count = attestor_count;
  e.required_count = required_count;
  return e;
}

std::string SybilResistanceError::to_string() const {
  const std::string cat(sybil::to_string(category));
  switch (kind) {
    case Kind::InsufficientSignalBreadth:
      return "insufficient signal breadth: required " + std::to_string(required) + ", found " + std::to_string(found);
    case Kind::InsufficientWeightedStrength:
      return "insufficient weighted strength: required " + two_places(required_strength) + ", found " +
             two_places(found_strength);
    case Kind::MissingRequiredSignal: return "missing required signal: " + cat;
    case Kind::SignalStrengthTooLow:
      return "signal " + cat + " strength " + std::to_string(found) + " below required " + std::to_string(required);
    case Kind::SignalTooStale:
      return "signal " + cat + " too stale: max_age_secs=" + std::to_string(required) +
             ", signal_age_secs=" + std::to_string(found);
    case Kind::DeviceAttestationRequired: return "device attestation required but not present";
    case Kind::EndorsementIndependenceInsufficient: break;
  }
  return "endorsement independence insufficient: " + reason;
}

tl::expected<void, SybilResistanceError> evaluate_sybil_resistance(const IdentityDepthAssessment& assessment,
                                                                   const ContextSybilPolicy& policy, std::uint64_t now,
                                                                   const Endorsers* endorsers) {
  using E = SybilResistanceError;
  const auto& signals = assessment.signals;

  if (policy.require_device_attestation && !signals.contains(TrustSignalCategory::DeviceAttestation)) {
    return tl::unexpected(E::device_attestation_required());
  }
  if (policy.min_signal_breadth && assessment.signal_breadth < *policy.min_signal_breadth) {
    return tl::unexpected(E::insufficient_signal_breadth(*policy.min_signal_breadth, assessment.signal_breadth));
  }
  if (policy.min_weighted_strength) {
    const double total = weighted_strength(assessment, policy.freshness_config, now);
    // A NaN on either side compares false and passes.
    if (total < *policy.min_weighted_strength) {
      return tl::unexpected(E::insufficient_weighted_strength(*policy.min_weighted_strength, total));
    }
  }
  for (const auto& required : policy.required_signals) {
    auto it = signals.find(required.category);
    if (it == signals.end()) return tl::unexpected(E::missing_required_signal(required.category));
    const TrustSignal& signal = it->second;
    const std::uint64_t age = signal_age(signal.observed_at, now);
    if (age > required.max_age_secs) {
      return tl::unexpected(E::signal_too_stale(required.max_age_secs, age, required.category));
    }
    if (signal.strength < required.min_strength) {
      return tl::unexpected(E::signal_strength_too_low(required.min_strength, signal.strength, required.category));
    }
  }

  for (const auto& required : policy.required_signals) {
    if (required.category != TrustSignalCategory::Endorsement || !required.threshold_requirement) continue;
    const ThresholdRequirement& requirement = *required.threshold_requirement;
    if (endorsers == nullptr) {
      return tl::unexpected(E::endorsement_independence_insufficient(
          NO_ATTESTORS, 0.0, requirement.independence_threshold, 0, requirement.required_count));
    }
    // Only attestations about this identity issued by the attestor itself,
    // and each attestor once (its first entry).
    std::vector<AttestorInfo> candidates;
    std::set<std::string_view> seen;
    for (const auto& attestor : endorsers->attestors) {
      if (!attestor.attestation || attestor.attestation->subject != assessment.subject_did ||
          attestor.attestation->issuer != attestor.did || !seen.insert(attestor.did).second) {
        continue;
      }
      candidates.push_back(attestor);
    }
    const ThresholdVerification check{assessment.subject_did, endorsers->resolver, endorsers->clock,
                                      endorsers->revocations};
    const auto result = check_threshold_attestation(AttestationType::Endorsement, candidates, requirement, check);
    if (!result.satisfied) {
      return tl::unexpected(E::endorsement_independence_insufficient(
          result.qualifying_attestors < result.required_count ? "insufficient independent attestors"
                                                              : "independence score too low",
          result.independence_score, result.independence_threshold, result.qualifying_attestors,
          result.required_count));
    }
  }
  return {};
}

}  // namespace qor::protocol::trust::sybil
