#include "protocol/participation/assessment.h"

namespace qor::protocol::trust::sybil {

IdentityDepthAssessment assess_member(std::string subject_did, const participation::ParticipationRecord* cached,
                                      std::uint64_t total_spent, std::uint64_t now) {
  IdentityDepthAssessment a;
  a.subject_did = std::move(subject_did);
  a.assessed_at = now;
  if (cached != nullptr) {
    a.add({TrustSignalCategory::ParticipationHistory, cached->participation_duration_seconds, cached->computed_at,
           std::nullopt});
    a.add({TrustSignalCategory::ParticipationRecord, cached->participation_count, cached->computed_at, std::nullopt});
  }
  if (total_spent != 0) a.add({TrustSignalCategory::EconomicActivity, total_spent, now, std::nullopt});
  return a;
}

}  // namespace qor::protocol::trust::sybil
