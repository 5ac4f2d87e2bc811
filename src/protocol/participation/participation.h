#pragma once
// What one member has done in one context, condensed from the context's event
// log and the member's attestations: how much it took part, how long it was a
// member, its outlet use, the governance actions it took and suffered, the
// roles it was given, the attestations it holds.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <tl/expected.hpp>

#include "event_log/event.h"
#include "protocol/trust/attestation.h"
#include "protocol/trust/trust_error.h"
#include "record/record.h"

namespace qor::protocol::trust {

// One role assignment the member received.
struct RoleTransition {
  std::uint64_t timestamp = 0;
  std::uint64_t event_sequence = 0;
  std::string assigned_by;
  bool operator==(const RoleTransition&) const = default;

  static constexpr std::string_view record_name = "RoleTransition";
  static constexpr auto fields() {
    return std::tuple{record::field("timestamp", &RoleTransition::timestamp),
                      record::field("event_sequence", &RoleTransition::event_sequence),
                      record::field("assigned_by", &RoleTransition::assigned_by)};
  }
};

// One attestation the member holds; attestations are no log events, so the
// references made here carry sequence 0.
struct AttestationReference {
  std::uint64_t timestamp = 0;
  std::uint64_t event_sequence = 0;
  std::string actor_did;
  bool operator==(const AttestationReference&) const = default;

  static constexpr std::string_view record_name = "AttestationReference";
  static constexpr auto fields() {
    return std::tuple{record::field("timestamp", &AttestationReference::timestamp),
                      record::field("event_sequence", &AttestationReference::event_sequence),
                      record::field("actor_did", &AttestationReference::actor_did)};
  }
};

// One executed governance action the member took or suffered. The sequence
// comes last here, unlike in the two records above.
struct GovernanceActionSummary {
  std::uint64_t timestamp = 0;
  std::string actor_did;
  std::optional<std::string> target_did;
  std::uint64_t event_sequence = 0;
  bool operator==(const GovernanceActionSummary&) const = default;

  static constexpr std::string_view record_name = "GovernanceActionSummary";
  static constexpr auto fields() {
    return std::tuple{record::field("timestamp", &GovernanceActionSummary::timestamp),
                      record::field("actor_did", &GovernanceActionSummary::actor_did),
                      record::field("target_did", &GovernanceActionSummary::target_did),
                      record::field("event_sequence", &GovernanceActionSummary::event_sequence)};
  }
};

}  // namespace qor::protocol::trust

namespace qor::protocol::trust::participation {

using Hash = std::array<std::uint8_t, 32>;

struct ParticipationRecord {
  std::string subject_did;
  std::string context_id;
  std::uint64_t participation_count = 0;
  std::uint64_t participation_duration_seconds = 0;
  std::map<std::string, std::uint64_t> outlet_invocations;
  std::vector<GovernanceActionSummary> governance_actions_by;
  std::vector<GovernanceActionSummary> governance_actions_against;
  std::vector<RoleTransition> role_history;
  std::vector<AttestationReference> attestation_history;
  std::uint64_t context_creation_count = 0;
  std::uint64_t computed_at = 0;
  Hash event_log_root{};  // all zero when the caller cannot read the root
  bool operator==(const ParticipationRecord&) const = default;

  static constexpr std::string_view record_name = "ParticipationRecord";
  static constexpr auto fields() {
    using P = ParticipationRecord;
    return std::tuple{record::field("subject_did", &P::subject_did),
                      record::field("context_id", &P::context_id),
                      record::field("participation_count", &P::participation_count),
                      record::field("participation_duration_seconds", &P::participation_duration_seconds),
                      record::field("outlet_invocations", &P::outlet_invocations),
                      record::field("governance_actions_by", &P::governance_actions_by),
                      record::field("governance_actions_against", &P::governance_actions_against),
                      record::field("role_history", &P::role_history),
                      record::field("attestation_history", &P::attestation_history),
                      record::field("context_creation_count", &P::context_creation_count),
                      record::field("computed_at", &P::computed_at),
                      record::field("event_log_root", &P::event_log_root)};
  }
};

// The record flattened to counts, for the language bindings.
struct ParticipationFacts {
  std::string subject_did;
  std::uint64_t participation_duration_secs = 0;
  std::uint64_t governance_actions_against = 0;
  std::uint64_t governance_actions_by = 0;
  std::uint64_t outlet_invocation_count = 0;
  // Outlet invocations are not leaves of the Merkle log: never provable.
  bool outlet_invocation_count_anchored = false;
  std::uint64_t context_creation_count = 0;
  std::uint64_t role_progression_count = 0;
  std::uint64_t attestation_count = 0;
  // Attestations are a verifier-relative fact, never an event-log count.
  bool attestation_count_anchored = false;
  std::uint64_t computed_at = 0;
  Hash event_log_root{};
  bool operator==(const ParticipationFacts&) const = default;

  static ParticipationFacts from(const ParticipationRecord& r);
};

// Executed governance actions that count against their target.
bool is_adverse_action_name(std::string_view action_type);

// One pass over `events` in the order given. Fails only on an empty log
// (EmptyEventLog); undecodable payloads never fail it. `attestations` are
// taken as currently valid: only their subject and revocation status are
// looked at.
tl::expected<ParticipationRecord, TrustError> compute_participation_record(
    const std::vector<event_log::Event>& events, std::string_view subject_did, std::string_view context_id,
    const Hash& event_log_root, std::uint64_t computed_at, const std::vector<Attestation>& attestations);

}  // namespace qor::protocol::trust::participation
