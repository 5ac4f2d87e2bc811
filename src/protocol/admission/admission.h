#pragma once
// Admission requirements: protocol capabilities a context asks of an agent
// that joins it, either claimed by the agent or proven by a passed challenge.
// A challenge counts only when its record is authentic and names this
// subject and this context and has not expired.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "clock/clock.h"
#include "protocol/capability/capability_uri.h"
#include "protocol/trust/challenge.h"
#include "protocol/trust/resolver.h"
#include "record/record.h"

namespace qor::protocol::trust::admission {

using challenge::ChallengeVerification;

enum class VerificationLevel : std::uint8_t {
  SelfAttested,       // the agent's claim, or a passed challenge
  ChallengeVerified,  // a passed challenge only
};

struct CapabilityRequirement {
  capability_uri::CapabilityUri capability;
  VerificationLevel verification_level = VerificationLevel::SelfAttested;
  bool operator==(const CapabilityRequirement&) const = default;

  static constexpr std::string_view record_name = "CapabilityRequirement";
  static constexpr auto fields() {
    return std::tuple{record::field("capability", &CapabilityRequirement::capability),
                      record::field("verification_level", &CapabilityRequirement::verification_level)};
  }
};

struct AdmissionError {
  enum class Kind { MissingCapability, ChallengeVerificationRequired, EmptySubjectDid };
  Kind kind;
  std::string capability;  // its text form; empty for EmptySubjectDid
  std::string to_string() const;
  bool operator==(const AdmissionError&) const = default;
};

// Whether `subject_did` meets every requirement; the first unmet one, in list
// order, decides the error. Verifications that do not verify are ignored.
tl::expected<void, AdmissionError> check_capability_requirements(
    std::span<const CapabilityRequirement> requirements, std::span<const capability_uri::CapabilityUri> claimed,
    std::span<const ChallengeVerification> verifications, std::string_view context_id, std::string_view subject_did,
    const DidPublicKeyResolver& resolver, const clock::Clock& clock);

}  // namespace qor::protocol::trust::admission

template <>
struct record::EnumNames<qor::protocol::trust::admission::VerificationLevel> {
  static constexpr std::string_view name = "VerificationLevel";
  static constexpr std::array<std::pair<std::string_view, qor::protocol::trust::admission::VerificationLevel>, 2>
      variants{{{"SelfAttested", qor::protocol::trust::admission::VerificationLevel::SelfAttested},
                {"ChallengeVerified", qor::protocol::trust::admission::VerificationLevel::ChallengeVerified}}};
};
