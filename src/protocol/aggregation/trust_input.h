#pragma once
// Everything known about one subject's trust in one context, gathered into one
// record for an agent-level trust evaluation: its currently valid
// attestations, its participation, its challenge results that verify now, the
// context's consequence rules and its threshold progress per attestation type.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "clock/clock.h"
#include "event_log/event.h"
#include "protocol/consequence/consequence.h"
#include "protocol/participation/participation.h"
#include "protocol/trust/aggregate.h"

namespace qor::protocol::trust {

struct TrustAggregationRequest {
  std::string context_id;
  std::string subject_did;
  const std::vector<event_log::Event>& events;
  std::array<std::uint8_t, 32> merkle_root{};
  const std::vector<consequence::ConsequenceRule>& consequence_rules;
  const std::map<AttestationType, ThresholdRequirement>& threshold_requirements;
  const std::map<AttestationType, std::vector<AttestorInfo>>& attestor_sets;
  AttestationCache& cache;
  const DidPublicKeyResolver& resolver;
  const clock::Clock& clock;
};

struct TrustInput {
  std::vector<Attestation> verified_attestations;
  participation::ParticipationRecord participation_record;
  std::vector<challenge::ChallengeVerification> challenge_results;
  std::vector<consequence::ConsequenceRule> consequence_structure;
  ThresholdCounts threshold_counts;
  bool operator==(const TrustInput&) const = default;
};

// Steps: verified attestations (fails on the store), the participation record
// (fails on an empty log), the stored challenge results that verify for this
// context and subject now (others dropped silently), a copy of the rules, and
// the threshold counts, which count only attestors whose attestation about
// this subject verifies against the context's revocations.
tl::expected<TrustInput, TrustError> aggregate_trust_input(const TrustAggregationRequest& request);

// {"verified_attestations", "participation_record", "challenge_results",
//  "consequence_structure", "threshold_counts": {"Endorsement": [qualifying, required]}}
tl::expected<std::string, TrustError> trust_input_to_json(const TrustInput& input);

}  // namespace qor::protocol::trust
