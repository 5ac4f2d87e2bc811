#include "protocol/consequence/evaluation.h"

#include "bytes/utf8.h"
#include "jsonio/reader.h"
#include "msgpack/reader.h"

namespace qor::protocol::trust::consequence {

namespace {

// The kind a kept log entry is counted as; nothing for entries rules ignore.
std::optional<EventType> merged_kind(EventType type) {
  switch (type) {
    case EventType::MemberJoined:
    case EventType::MemberLeft:
    case EventType::RoleAssigned:
    case EventType::MessageSent:
      return type;
    case EventType::OutletRegistered:
    case EventType::OutletInvoked:
    case EventType::OutletRemoved:
      return EventType::OutletInvoked;
    case EventType::GovernanceAction:
    case EventType::GovernanceProposalCreated:
    case EventType::GovernanceVoteCast:
    case EventType::GovernanceVoteWithdrawn:
    case EventType::GovernanceProposalResolved:
    case EventType::GovernanceConflictDetected:
    case EventType::GovernanceConflictResolved:
    case EventType::GovernanceDeadlockRecovery:
    case EventType::GovernanceActionExecuted:
    case EventType::AccessRevoked:
    case EventType::ConsequenceTriggered:
    case EventType::ConsequenceEnforced:
    case EventType::ConsequenceEnforcementFailed:
    case EventType::ConsequenceEscalatedToSuspendAll:
      return EventType::GovernanceAction;
    default:
      return std::nullopt;
  }
}

const std::string* buffered_sender(const context::ContextEvent& e) {
  if (const auto* s = std::get_if<context::event::MessageSent>(&e)) return &s->sender_did.as_str();
  if (const auto* r = std::get_if<context::event::MessageReceived>(&e)) return &r->sender_did.as_str();
  return nullptr;
}

std::optional<std::string> json_target_did(util::ByteView payload) {
  jsonio::Reader r(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  auto value = r.read_value();
  if (!value || !r.finish() || !value->is_object()) return std::nullopt;
  auto it = value->find("target_did");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool matches(const ConsequenceTrigger& trigger, const Event& e, std::string_view member) {
  switch (trigger.index()) {
    case 0:  // MessageVelocity
      return e.event_type == EventType::MessageSent && e.actor_did == member;
    case 1:  // OutletRateExceeded
      return e.event_type == EventType::OutletInvoked && e.actor_did == member;
    case 2: {  // WarningCount: recorded about the member by someone else
      if (e.event_type != EventType::GovernanceAction || e.actor_did == member || e.payload.data.empty()) return false;
      auto subject = payload_subject(e.payload.data);
      return subject && *subject == member;
    }
    default: {  // Custom: any governance event whose subject starts with the key
      if (e.event_type != EventType::GovernanceAction || e.payload.data.empty()) return false;
      auto subject = payload_subject(e.payload.data);
      return subject && subject->starts_with(std::get<trigger::Custom>(trigger).value);
    }
  }
}

}  // namespace

std::optional<std::string> msgpack_array_first_string(util::ByteView payload) {
  msgpack::Reader r(payload);
  auto n = r.enter_array();
  if (!n || *n == 0) return std::nullopt;
  auto family = r.peek_family();
  if (!family || *family != msgpack::Family::Str) return std::nullopt;
  auto text = r.read_str_bytes();
  if (!text || !util::is_utf8(*text)) return std::nullopt;
  std::string first(*text);
  // The whole value must decode, not only its first element.
  for (std::uint32_t i = 1; i < *n; ++i)
    if (!r.skip()) return std::nullopt;
  return first;
}

std::optional<std::string> payload_subject(util::ByteView payload) {
  if (auto s = msgpack_array_first_string(payload)) return s;
  return json_target_did(payload);
}

namespace {

template <class Buffered>
std::vector<Event> merge(std::span<const Event> log, const Buffered& buffered, std::uint64_t now) {
  std::vector<Event> out;
  for (const auto& entry : log) {
    auto kind = merged_kind(entry.event_type);
    if (!kind) continue;
    Event e;
    e.event_type = *kind;
    e.actor_did = entry.actor_did;
    e.timestamp = entry.timestamp;
    e.sequence = out.size();
    e.payload = entry.payload;
    out.push_back(std::move(e));
  }
  const std::uint64_t last = out.empty() ? 0 : out.back().timestamp;
  const std::size_t kept = out.size();
  const std::size_t len = buffered.size();
  for (std::size_t i = 0; i < len; ++i) {
    const std::string* sender = buffered_sender(buffered[i]);
    if (!sender) continue;
    // Buffered events carry no time: the newest is dated now, each position
    // further back one second earlier.
    const std::uint64_t age = (len - 1) - i;
    const std::uint64_t t = now > age ? now - age : 0;
    if ((last != 0 && t <= last) || now - t > MERGE_MESSAGE_HORIZON_SECS) continue;
    if (out.size() - kept == MERGE_MESSAGE_LIMIT) break;
    Event e;
    e.event_type = EventType::MessageSent;
    e.actor_did = *sender;
    e.timestamp = t;
    e.sequence = out.size();
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

std::vector<Event> merge_consequence_events(std::span<const Event> log, std::span<const context::ContextEvent> buffered,
                                            std::uint64_t now) {
  return merge(log, buffered, now);
}

std::vector<Event> merge_consequence_events(std::span<const Event> log,
                                            const context::membership::ReceiveBuffer& buffer, std::uint64_t now) {
  return merge(log, buffer.events(), now);
}

std::vector<TriggeredConsequence> evaluate_consequence_rules(std::span<const ConsequenceRule> rules,
                                                            std::span<const Event> merged, std::string_view member,
                                                            std::uint64_t now, std::uint64_t log_time) {
  std::vector<TriggeredConsequence> fired;
  for (std::size_t index = 0; index < rules.size(); ++index) {
    const auto& rule = rules[index];
    const bool from_log = std::holds_alternative<trigger::WarningCount>(rule.trigger) ||
                          std::holds_alternative<trigger::Custom>(rule.trigger);
    const std::uint64_t end = from_log ? log_time : now;
    const std::uint64_t start = end > rule.window.secs ? end - rule.window.secs : 0;
    std::vector<ConsequenceEvidence> evidence;
    for (const auto& e : merged) {
      if (e.timestamp < start || e.timestamp > end || !matches(rule.trigger, e, member)) continue;
      evidence.push_back({e.actor_did, e.sequence, e.timestamp, e.event_type});
    }
    if (evidence.size() >= rule.threshold) fired.push_back({index, rule.action, std::move(evidence)});
  }
  return fired;
}

std::uint64_t convergent_consequence_timestamp(std::span<const ConsequenceEvidence> evidence) {
  const ConsequenceEvidence* latest = nullptr;
  for (const auto& e : evidence)
    if (!latest || e.sequence >= latest->sequence) latest = &e;
  return latest ? latest->timestamp : 0;
}

}  // namespace qor::protocol::trust::consequence
