#pragma once
// The identity assessment the runtime builds for a member who joins or
// proposes: what its cached participation record and its spending in the
// context show.
#include <cstdint>
#include <string>

#include "protocol/participation/participation.h"
#include "protocol/participation/trust_signal.h"

namespace qor::protocol::trust::sybil {

// ParticipationHistory (seconds of membership) and ParticipationRecord
// (events authored) from the record, both observed at its computed_at, when
// there is one; EconomicActivity (total spent) observed now, when not zero.
IdentityDepthAssessment assess_member(std::string subject_did, const participation::ParticipationRecord* cached,
                                      std::uint64_t total_spent, std::uint64_t now);

}  // namespace qor::protocol::trust::sybil
