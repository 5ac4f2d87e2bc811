#include "runtime/context/persistence/event_log_provider.h"

#include "event_log/payload.h"

namespace qor::runtime::context::persistence {

std::string hex_id(const ContextId& id) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (auto b : id) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
  }
  return out;
}

ContextResult<void> ContextEventLogProvider::import_event_log_with_base(const ContextId& id, util::Bytes data,
                                                                       const store::LogBase& base) {
  if (base != store::LogBase{})
    return tl::unexpected(ContextError::event_log("this event-log provider cannot import a pruned log"));
  return import_event_log_data(id, std::move(data));
}

ContextResult<void> ContextEventLogProvider::append_context_event(const ContextId& id, EventType type,
                                                                  std::string actor_did, std::uint64_t timestamp) {
  return append_context_event_with_payload(id, type, std::move(actor_did), {}, timestamp);
}

ContextResult<void> ContextEventLogProvider::append_context_event_with_payload(const ContextId& id, EventType type,
                                                                               std::string actor_did,
                                                                               util::Bytes payload,
                                                                               std::uint64_t timestamp) {
  auto r = append_event(id, type, std::move(actor_did), std::move(payload), timestamp);
  if (!r) return tl::unexpected(ContextError::event_log(r.error().to_string()));
  return {};
}

ContextResult<void> ContextEventLogProvider::append_membership_change_leaf(const ContextId& id, EventType type,
                                                                          std::string actor_did,
                                                                          std::string subject_did,
                                                                          std::string role_name,
                                                                          std::uint64_t timestamp) {
  auto payload = event_log::payload::encode_payload(
      event_log::payload::MembershipChangePayload{std::move(subject_did), std::move(role_name)});
  if (!payload) return tl::unexpected(ContextError::event_log(payload.error().to_string()));
  return append_context_event_with_payload(id, type, std::move(actor_did), std::move(payload->data), timestamp);
}

ContextResult<void> ContextEventLogProvider::append_role_assigned_leaf(const ContextId& id, std::string actor_did,
                                                                      std::string subject_did, std::string role_name,
                                                                      std::uint64_t timestamp) {
  auto payload = event_log::payload::encode_payload(
      event_log::payload::RoleAssignedPayload{std::move(subject_did), std::move(role_name)});
  if (!payload) return tl::unexpected(ContextError::event_log(payload.error().to_string()));
  return append_context_event_with_payload(id, EventType::RoleAssigned, std::move(actor_did), std::move(payload->data),
                                           timestamp);
}

std::optional<CheckpointBasis> ContextEventLogProvider::checkpoint_basis(const ContextId& id) const {
  auto entries = event_log_entries(id);
  auto root = event_log_merkle_root(id);
  if (!entries || !root) return std::nullopt;
  return CheckpointBasis{entries->size(), *root};
}

ContextResult<EventLog> ContextEventLogProvider::rebuild_event_log_for_proof(const ContextId& id) const {
  auto entries = event_log_entries(id);
  if (!entries) return tl::unexpected(ContextError::event_log("no event log for context " + hex_id(id)));
  EventLog log(hex_id(id));
  for (const auto& e : *entries) {
    auto r = event_log::tree::append_unsigned_event(log, e);
    if (!r)
      return tl::unexpected(ContextError::event_log("event log chain broken at sequence " +
                                                    std::to_string(e.sequence) + ": " + r.error().to_string()));
  }
  return log;
}

}  // namespace qor::runtime::context::persistence
