#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace qor::protocol::trust {

// The index enters the attestation digest as two big-endian bytes.
enum class AttestationType : std::uint16_t {
  IdentityLink,
  CapabilityDelegation,
  OutletIntegrity,
  AgentCapability,
  Endorsement,
  RoleAssignment,
  ContextEndorsement,
  ParticipationWitness,
};

inline constexpr std::array<std::string_view, 8> ATTESTATION_TYPE_NAMES = {
    "IdentityLink",   "CapabilityDelegation", "OutletIntegrity",    "AgentCapability",
    "Endorsement",    "RoleAssignment",       "ContextEndorsement", "ParticipationWitness",
};

inline std::string_view attestation_type_name(AttestationType t) {
  return ATTESTATION_TYPE_NAMES[static_cast<std::size_t>(t)];
}
inline std::optional<AttestationType> attestation_type_from_name(std::string_view name) {
  for (std::size_t i = 0; i < ATTESTATION_TYPE_NAMES.size(); ++i)
    if (ATTESTATION_TYPE_NAMES[i] == name) return static_cast<AttestationType>(i);
  return std::nullopt;
}
inline std::ostream& operator<<(std::ostream& os, AttestationType t) { return os << attestation_type_name(t); }

}  // namespace qor::protocol::trust
