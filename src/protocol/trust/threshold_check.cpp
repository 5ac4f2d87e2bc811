#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "protocol/trust/threshold.h"

namespace qor::protocol::trust {

namespace {

double effective(double p) { return (std::isnan(p) || p < 0.0) ? 0.0 : p; }

std::size_t shared_count(const std::set<std::string>& a, const std::set<std::string>& b) {
  const auto& small = a.size() <= b.size() ? a : b;
  const auto& large = a.size() <= b.size() ? b : a;
  std::size_t n = 0;
  for (const auto& s : small) n += large.contains(s);
  return n;
}

bool qualifies(const AttestorInfo& entry, AttestationType type, const ThresholdVerification& check) {
  if (!entry.attestation) return false;
  const Attestation& a = *entry.attestation;
  if (a.attestation_type != type || a.issuer != entry.did || a.subject != check.subject) return false;
  return verify_attestation_with_revocation(a, check.resolver, check.clock, check.revocations).has_value();
}

}  // namespace

ThresholdAttestationResult check_threshold_attestation(AttestationType type, const std::vector<AttestorInfo>& attestors,
                                                       const ThresholdRequirement& requirement,
                                                       const ThresholdVerification& check) {
  std::vector<const AttestorInfo*> qualifying;
  std::unordered_set<std::string> issuers;
  for (const auto& entry : attestors)
    if (!issuers.contains(entry.did) && qualifies(entry, type, check)) {
      issuers.insert(entry.did);
      qualifying.push_back(&entry);
    }

  ThresholdAttestationResult result;
  const std::size_t n = qualifying.size();
  result.qualifying_attestors =
      n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max() : std::uint32_t(n);
  result.independence_threshold = requirement.independence_threshold;
  result.required_count = requirement.required_count;
  if (n >= 2) {
    const double ps = effective(requirement.shared_context_penalty);
    const double cap = effective(requirement.shared_context_penalty_cap);
    const double pe = effective(requirement.mutual_endorsement_penalty);
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) {
        const AttestorInfo& a = *qualifying[i];
        const AttestorInfo& b = *qualifying[j];
        const double product = static_cast<double>(shared_count(a.context_memberships, b.context_memberships)) * ps;
        const double shared_penalty = std::isnan(product) ? cap : std::min(product, cap);
        double pair = 1.0 - shared_penalty;
        if (a.endorsements.contains(b.did)) pair -= pe;
        if (b.endorsements.contains(a.did)) pair -= pe;
        sum += std::clamp(pair, 0.0, 1.0);
      }
    result.independence_score = sum / static_cast<double>(n * (n - 1) / 2);
  }
  result.satisfied = result.independence_score >= requirement.independence_threshold &&
                     result.qualifying_attestors >= requirement.required_count;
  return result;
}

}  // namespace qor::protocol::trust
