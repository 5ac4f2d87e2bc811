#include "event_log/payload.h"

#include <nlohmann/json.hpp>

namespace qor::event_log::payload {
namespace {

std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

PayloadProjection project_payload(EventType type, const EventPayload& payload) {
  PayloadProjection p;
  switch (type) {
    case EventType::MemberJoined:
    case EventType::MemberLeft:
      if (auto r = decode_payload<MembershipChangePayload>(payload)) p.subject_did = non_empty(r->subject_did);
      break;
    case EventType::RoleAssigned:
      if (auto r = decode_payload<RoleAssignedPayload>(payload)) p.subject_did = non_empty(r->subject_did);
      break;
    case EventType::GovernanceActionExecuted:
      if (auto r = decode_payload<GovernanceActionExecutedPayload>(payload)) p.target_did = non_empty(r->target_did);
      break;
    case EventType::AccessRevoked:
      if (auto r = decode_payload<AccessRevokedPayload>(payload)) p.target_did = non_empty(r->target_did);
      break;
    default:
      break;
  }
  return p;
}

util::Bytes consequence_event_payload(std::string_view target_did, std::uint64_t rule_index,
                                      std::string_view trigger_kind, std::string_view action_type) {
  // nlohmann::json keeps object members in byte-wise key order.
  nlohmann::json j = {{"target_did", target_did},
                      {"rule_index", rule_index},
                      {"trigger_kind", trigger_kind},
                      {"action_type", action_type}};
  try {
    return util::to_bytes(j.dump());
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

}  // namespace qor::event_log::payload
