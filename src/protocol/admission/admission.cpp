#include "protocol/admission/admission.h"

#include <algorithm>
#include <vector>

namespace qor::protocol::trust::admission {

std::string AdmissionError::to_string() const {
  switch (kind) {
    case Kind::MissingCapability: return "missing required capability: " + capability;
    case Kind::ChallengeVerificationRequired: return "challenge verification required for capability: " + capability;
    case Kind::EmptySubjectDid: return "subject_did must not be empty";
  }
  return {};
}

tl::expected<void, AdmissionError> check_capability_requirements(
    std::span<const CapabilityRequirement> requirements, std::span<const capability_uri::CapabilityUri> claimed,
    std::span<const ChallengeVerification> verifications, std::string_view context_id, std::string_view subject_did,
    const DidPublicKeyResolver& resolver, const clock::Clock& clock) {
  if (subject_did.empty()) return tl::unexpected(AdmissionError{AdmissionError::Kind::EmptySubjectDid, {}});
  std::vector<const ChallengeVerification*> kept;
  for (const auto& v : verifications)
    if (challenge::verify_challenge_verification(v, resolver, context_id, subject_did, clock)) kept.push_back(&v);
  for (const auto& req : requirements) {
    const bool passed = std::any_of(kept.begin(), kept.end(), [&](const ChallengeVerification* v) {
      return v->passed && v->challenge_type.uri == req.capability;
    });
    if (req.verification_level == VerificationLevel::ChallengeVerified) {
      if (!passed)
        return tl::unexpected(
            AdmissionError{AdmissionError::Kind::ChallengeVerificationRequired, req.capability.to_string()});
      continue;
    }
    const bool is_claimed = std::find(claimed.begin(), claimed.end(), req.capability) != claimed.end();
    if (!is_claimed && !passed)
      return tl::unexpected(AdmissionError{AdmissionError::Kind::MissingCapability, req.capability.to_string()});
  }
  return {};
}

}  // namespace qor::protocol::trust::admission
