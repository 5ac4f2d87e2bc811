#include "event_log/tree.h"

#include "primitives/primitives.h"

namespace qor::event_log::tree {

tl::expected<Hash, EventLogError> leaf_hash(const Event& event) {
  auto form = serialize_event_for_hashing(event);
  if (!form) return tl::unexpected(form.error());
  primitives::Sha256 h;
  const std::uint8_t prefix = 0x00;
  h.update(util::ByteView(&prefix, 1)).update(*form);
  return h.finish();
}

tl::expected<std::uint64_t, EventLogError> append_unsigned_event(EventLog& log, const Event& event) {
  const std::uint64_t n = log.leaves.size();
  if (event.sequence != n) return tl::unexpected(EventLogError::sequence_mismatch(n, event.sequence));
  const Hash expected_prev = n == 0 ? Hash{} : log.leaves.back();
  if (!util::equal_constant_time(expected_prev, event.prev_hash))
    return tl::unexpected(EventLogError::hash_chain_broken(n));
  auto leaf = leaf_hash(event);
  if (!leaf) return tl::unexpected(leaf.error());

  log.leaves.push_back(*leaf);
  incremental_update(log);
  log.leaf_index_by_hash[*leaf] = n;
  log.events.push_back(event);
  return n;
}

Event next_event(const EventLog& log, EventType type, std::string actor_did, std::uint64_t timestamp,
                 EventPayload payload) {
  Event e;
  e.event_type = type;
  e.actor_did = std::move(actor_did);
  e.timestamp = timestamp;
  e.sequence = log.leaves.size();
  e.payload = std::move(payload);
  if (!log.leaves.empty()) e.prev_hash = log.leaves.back();
  return e;
}

tl::expected<EventLog, EventLogError> rebuild(std::string context_id, const std::vector<Event>& events) {
  EventLog log(std::move(context_id));
  for (const auto& e : events)
    if (auto ok = append_unsigned_event(log, e); !ok) return tl::unexpected(ok.error());
  return log;
}

}  // namespace qor::event_log::tree
