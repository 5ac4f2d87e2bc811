#pragma once
// Which consequence rules fire for a member. Pure functions over values the
// caller owns: merge the context's log with the messages still waiting in its
// receive buffer, count each rule's matching events in its window, and date a
// fired rule so that every participant holding the same events agrees.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/bytes.h"
#include "event_log/event.h"
#include "protocol/consequence/rule.h"
#include "protocol/context/context_event.h"

namespace qor::protocol::trust::consequence {

using event_log::Event;
using event_log::EventType;

// Buffered messages further back than this (counted one second per buffer
// position) are not merged.
inline constexpr std::uint64_t MERGE_MESSAGE_HORIZON_SECS = 3600;
// At most this many buffered messages are merged per run.
inline constexpr std::size_t MERGE_MESSAGE_LIMIT = 100;

struct ConsequenceEvidence {
  std::string actor_did;
  std::uint64_t sequence = 0;
  std::uint64_t timestamp = 0;
  EventType event_type = EventType::MessageSent;
  bool operator==(const ConsequenceEvidence&) const = default;
};

struct TriggeredConsequence {
  std::size_t rule_index = 0;  // position in the context's rule list
  ConsequenceAction action;
  std::vector<ConsequenceEvidence> evidence;  // in merged-list order
  bool operator==(const TriggeredConsequence&) const = default;
};

// The log entries rules look at, relabelled to three kinds (MessageSent,
// OutletInvoked, GovernanceAction) and renumbered from 0, followed by the
// buffered MessageSent/MessageReceived events newer than the last kept entry,
// dated `now` for the newest buffer position and a second earlier per
// position back. The made-up entries carry a zero prev_hash and no
// signature; they are never appended to a log.
std::vector<Event> merge_consequence_events(std::span<const Event> log, std::span<const context::ContextEvent> buffered,
                                            std::uint64_t now);

// For each rule in order, the events of `merged` inside its window matching
// its trigger for `member`; a rule whose count reaches its threshold is
// reported. Message and outlet rules look back from `now`, warning and custom
// rules from `log_time` (the newest log entry's time).
std::vector<TriggeredConsequence> evaluate_consequence_rules(std::span<const ConsequenceRule> rules,
                                                            std::span<const Event> merged, std::string_view member,
                                                            std::uint64_t now, std::uint64_t log_time);

// The timestamp of the evidence entry with the largest sequence (the last of
// equals); 0 without evidence.
std::uint64_t convergent_consequence_timestamp(std::span<const ConsequenceEvidence> evidence);

// The first element of a MessagePack array payload when it is UTF-8 text and
// the whole value decodes; nothing otherwise.
std::optional<std::string> msgpack_array_first_string(util::ByteView payload);

// The text an event is about: the MessagePack array's first text, else the
// "target_did" string of a JSON object payload; nothing otherwise.
std::optional<std::string> payload_subject(util::ByteView payload);

}  // namespace qor::protocol::trust::consequence
