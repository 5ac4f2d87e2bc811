#include "protocol/participation/participation.h"

#include <limits>

#include "bytes/utf8.h"
#include "event_log/payload.h"

namespace qor::protocol::trust::participation {
namespace {

using event_log::EventType;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The leading text of an outlet-invocation payload: up to the first zero byte.
std::string outlet_key(const util::Bytes& data) {
  std::size_t end = 0;
  while (end < data.size() && data[end] != 0) ++end;
  std::string key(reinterpret_cast<const char*>(data.data()), end);
  return util::is_utf8(key) ? key : std::string("unknown");
}

struct Membership {
  bool joined = false;
  std::uint64_t joined_at = 0;
  std::uint64_t duration = 0;

  void close_at(std::uint64_t t) {
    duration = saturating_add(duration, t > joined_at ? t - joined_at : 0);
  }
  void join(std::uint64_t t) {
    if (joined) close_at(t);
    joined = true;
    joined_at = t;
  }
  void leave(std::uint64_t t) {
    if (!joined) return;
    close_at(t);
    joined = false;
  }
};

}  // namespace

bool is_adverse_action_name(std::string_view action_type) {
  return action_type == "ResetMember" || action_type == "RemoveMember" || action_type == "RevokeAccess" ||
         action_type == "SuspendAccess" || action_type == "SuspendCapability";
}

ParticipationFacts ParticipationFacts::from(const ParticipationRecord& r) {
  ParticipationFacts f;
  f.subject_did = r.subject_did;
  f.participation_duration_secs = r.participation_duration_seconds;
  f.governance_actions_against = r.governance_actions_against.size();
  f.governance_actions_by = r.governance_actions_by.size();
  for (const auto& [key, count] : r.outlet_invocations) f.outlet_invocation_count = saturating_add(f.outlet_invocation_count, count);
  f.context_creation_count = r.context_creation_count;
  f.role_progression_count = r.role_history.size();
  f.attestation_count = r.attestation_history.size();
  f.computed_at = r.computed_at;
  f.event_log_root = r.event_log_root;
  return f;
}

tl::expected<ParticipationRecord, TrustError> compute_participation_record(
    const std::vector<event_log::Event>& events, std::string_view subject_did, std::string_view context_id,
    const Hash& event_log_root, std::uint64_t computed_at, const std::vector<Attestation>& attestations) {
  if (events.empty()) return tl::unexpected(TrustError::empty_event_log());

  ParticipationRecord rec;
  Membership membership;
  std::uint64_t latest = 0;
  for (const auto& e : events) {
    latest = std::max(latest, e.timestamp);
    const bool own = e.actor_did == subject_did;
    if (own) ++rec.participation_count;
    switch (e.event_type) {
      case EventType::MemberJoined:
      case EventType::MemberLeft:
      case EventType::RoleAssigned: {
        // The subject of the payload decides, whoever authored the event.
        auto projected = event_log::payload::project_payload(e.event_type, e.payload);
        if (!projected.subject_did || *projected.subject_did != subject_did) break;
        if (e.event_type == EventType::MemberJoined) {
          membership.join(e.timestamp);
        } else if (e.event_type == EventType::MemberLeft) {
          membership.leave(e.timestamp);
        } else {
          rec.role_history.push_back(RoleTransition{e.timestamp, e.sequence, e.actor_did});
        }
        break;
      }
      case EventType::OutletInvoked:
        if (own) ++rec.outlet_invocations[outlet_key(e.payload.data)];
        break;
      case EventType::GovernanceActionExecuted: {
        auto decoded =
            event_log::payload::decode_payload<event_log::payload::GovernanceActionExecutedPayload>(e.payload);
        std::optional<std::string> target;
        if (decoded && !decoded->target_did.empty()) target = decoded->target_did;
        if (own) {
          rec.governance_actions_by.push_back(GovernanceActionSummary{e.timestamp, e.actor_did, target, e.sequence});
        } else if (decoded && target && *target == subject_did &&
                   (decoded->action_type.empty() || is_adverse_action_name(decoded->action_type))) {
          rec.governance_actions_against.push_back(
              GovernanceActionSummary{e.timestamp, e.actor_did, std::string(subject_did), e.sequence});
        }
        break;
      }
      case EventType::ChildContextCreated:
        if (own) ++rec.context_creation_count;
        break;
      default:
        break;
    }
  }
  // A member still present is counted up to the last thing the log saw.
  if (membership.joined) membership.close_at(latest);
  rec.participation_duration_seconds = membership.duration;

  for (const auto& a : attestations) {
    if (a.subject != subject_did || !a.revocation_status.is_active()) continue;
    rec.attestation_history.push_back(AttestationReference{a.renewed_at.value_or(a.issued_at), 0, a.issuer});
  }
  rec.subject_did = std::string(subject_did);
  rec.context_id = std::string(context_id);
  rec.computed_at = computed_at;
  rec.event_log_root = event_log_root;
  return rec;
}

}  // namespace qor::protocol::trust::participation
