#include "protocol/aggregation/trust_input.h"

namespace qor::protocol::trust {

tl::expected<TrustInput, TrustError> aggregate_trust_input(const TrustAggregationRequest& request) {
  TrustInput input;
  auto verified = request.cache.get_verified_attestations(request.context_id, request.subject_did, request.resolver,
                                                          request.clock);
  if (!verified) return tl::unexpected(verified.error());
  input.verified_attestations = std::move(*verified);

  const std::uint64_t now = request.clock.now_secs();
  auto record = participation::compute_participation_record(request.events, request.subject_did, request.context_id,
                                                             request.merkle_root, now, input.verified_attestations);
  if (!record) return tl::unexpected(record.error());
  input.participation_record = std::move(*record);

  auto results = request.cache.repository().get_challenge_results(request.context_id, request.subject_did);
  if (!results) return tl::unexpected(results.error());
  challenge::retain_verified(*results, request.resolver, request.context_id, request.subject_did, request.clock);
  input.challenge_results = std::move(*results);

  input.consequence_structure = request.consequence_rules;

  auto revocations = request.cache.load_revocations(request.context_id, request.resolver);
  if (!revocations) return tl::unexpected(revocations.error());
  ThresholdVerification check{request.subject_did, request.resolver, request.clock, &*revocations};
  input.threshold_counts = compute_threshold_counts(request.threshold_requirements, request.attestor_sets, check);
  return input;
}

tl::expected<std::string, TrustError> trust_input_to_json(const TrustInput& input) {
  try {
    record::Json j = record::Json::object();
    j["verified_attestations"] = record::Codec<std::vector<Attestation>>::to_json(input.verified_attestations);
    j["participation_record"] = record::Codec<participation::ParticipationRecord>::to_json(input.participation_record);
    j["challenge_results"] =
        record::Codec<std::vector<challenge::ChallengeVerification>>::to_json(input.challenge_results);
    j["consequence_structure"] =
        record::Codec<std::vector<consequence::ConsequenceRule>>::to_json(input.consequence_structure);
    record::Json counts = record::Json::object();
    for (const auto& [type, pair] : input.threshold_counts)
      counts[std::string(attestation_type_name(type))] = record::Json::array({pair.first, pair.second});
    j["threshold_counts"] = std::move(counts);
    return j.dump(-1, ' ', false, record::Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return tl::unexpected(TrustError::store(std::string("failed to serialize TrustInput: ") + e.what()));
  }
}

}  // namespace qor::protocol::trust
