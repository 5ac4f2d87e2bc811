#pragma once
// The in-memory Merkle log of one context: leaves in append order, inner
// nodes stored level by level so that the root is a lookup and inclusion
// proofs copy hashes instead of computing them. The shape is RFC 6962's:
// a last node without a partner is carried up unchanged.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "event_log/event.h"

namespace qor::event_log {

struct EventLog {
  std::vector<Hash> leaves;
  // levels[0] holds the parents of the leaves; the last level holds the root.
  // Empty while there are fewer than two leaves.
  std::vector<std::vector<Hash>> levels;
  std::string context_id;
  std::vector<Event> events;
  // Byte-wise ordered, for absence proofs.
  std::map<Hash, std::uint64_t> leaf_index_by_hash;

  explicit EventLog(std::string context_id_ = {}) : context_id(std::move(context_id_)) {}
};

namespace tree {

// SHA-256 of the empty input: the root of a log without leaves.
Hash empty_root();

// The positional MessagePack form of the whole event (all seven fields).
tl::expected<util::Bytes, EventLogError> serialize_event_for_hashing(const Event& event);

// SHA-256(0x00 || hashing form).
tl::expected<Hash, EventLogError> leaf_hash(const Event& event);

// SHA-256(0x01 || left || right).
Hash hash_pair(const Hash& left, const Hash& right);

Hash root(const EventLog& log);

// Brings `levels` up to date after exactly one leaf was pushed onto `leaves`.
void incremental_update(EventLog& log);

// Checks the chain rules (sequence first, then prev_hash in constant time),
// hashes the event and appends it. Returns the new leaf's index. A refused
// event leaves the log unchanged. No signature is produced or checked.
tl::expected<std::uint64_t, EventLogError> append_unsigned_event(EventLog& log, const Event& event);

// The event that would come next in the log: its sequence and previous hash
// filled in, unsigned.
Event next_event(const EventLog& log, EventType type, std::string actor_did, std::uint64_t timestamp,
                 EventPayload payload);

// A log rebuilt from stored or imported events by appending them again in
// order, so the whole chain is verified; the first bad event is reported.
tl::expected<EventLog, EventLogError> rebuild(std::string context_id, const std::vector<Event>& events);

}  // namespace tree
}  // namespace qor::event_log
