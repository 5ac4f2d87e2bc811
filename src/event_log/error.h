#pragma once
// The one error value of the event log: append, proofs, payloads and checkpoints.
#include <cstdint>
#include <ostream>
#include <string>

namespace qor::event_log {

struct EventLogError {
  enum class Kind {
    HashChainBroken,
    InvalidSignature,
    Serialization,
    SequenceMismatch,
    LeafIndexOutOfBounds,
    EmptyLog,
    EventPresent,
    SigningFailed,
  };
  Kind kind;
  // Filled per kind: sequence / expected / index in `a`, got / leaf_count in `b`,
  // reason / message in `message`.
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::string message;

  static EventLogError hash_chain_broken(std::uint64_t sequence) { return {Kind::HashChainBroken, sequence, 0, {}}; }
  static EventLogError invalid_signature(std::uint64_t sequence, std::string reason) {
    return {Kind::InvalidSignature, sequence, 0, std::move(reason)};
  }
  static EventLogError serialization(std::string message) { return {Kind::Serialization, 0, 0, std::move(message)}; }
  static EventLogError sequence_mismatch(std::uint64_t expected, std::uint64_t got) {
    return {Kind::SequenceMismatch, expected, got, {}};
  }
  static EventLogError leaf_index_out_of_bounds(std::uint64_t index, std::uint64_t leaf_count) {
    return {Kind::LeafIndexOutOfBounds, index, leaf_count, {}};
  }
  static EventLogError empty_log() { return {Kind::EmptyLog, 0, 0, {}}; }
  static EventLogError event_present() { return {Kind::EventPresent, 0, 0, {}}; }
  static EventLogError signing_failed(std::string message) { return {Kind::SigningFailed, 0, 0, std::move(message)}; }

  // The display text callers report.
  std::string to_string() const;
  bool operator==(const EventLogError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const EventLogError& e) { return os << e.to_string(); }

}  // namespace qor::event_log
