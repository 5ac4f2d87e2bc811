// Any bytes as participation requirements, signed participation profiles and
// a context's sybil policy, as carried in context parameters and handed in
// from Python. Refused cleanly, or read into values whose writing is stable;
// a case of requirements, profiles and a time read from the same bytes runs
// the requirements check, and a policy read from them is evaluated against a
// fixed assessment, neither of which may fault whatever the numbers.
#include "protocol/participation/profile.h"
#include "protocol/participation/requirement.h"
#include "protocol/participation/sybil_policy.h"
#include "participation_case.h"
#include "round_trip.h"

namespace {

namespace part = qor::protocol::trust::participation;
namespace sybil = qor::protocol::trust::sybil;

const sybil::IdentityDepthAssessment& assessment() {
  static const sybil::IdentityDepthAssessment a = [] {
    sybil::IdentityDepthAssessment out;
    out.subject_did = "did:dht:newcomer";
    out.assessed_at = 1'700'000'000;
    out.add({sybil::TrustSignalCategory::ParticipationHistory, 40, 1'699'990'000, std::nullopt});
    out.add({sybil::TrustSignalCategory::EconomicActivity, 7, 1'600'000'000, std::string("spend")});
    return out;
  }();
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  fuzzing::both_stable<part::RequireParticipation>(in);
  fuzzing::both_stable<std::vector<part::RequireParticipation>>(in);
  fuzzing::both_stable<part::ParticipationProfile>(in);
  fuzzing::both_stable<sybil::ContextSybilPolicy>(in);
  if (auto c = record::from_msgpack<fuzzing::ParticipationCase>(in))
    (void)part::verify_participation_requirements(c->now, c->subject, c->requirements, c->profiles);
  if (auto policy = record::from_msgpack<sybil::ContextSybilPolicy>(in)) {
    (void)sybil::evaluate_sybil_resistance(assessment(), *policy, 1'700'000'000);
    (void)sybil::evaluate_sybil_resistance(assessment(), *policy, 0);
  }
  return 0;
}
