#include "event_log/error.h"

namespace qor::event_log {

std::string EventLogError::to_string() const {
  using std::to_string;
  switch (kind) {
    case Kind::HashChainBroken:
      return "hash chain broken: prev_hash mismatch at sequence " + to_string(a);
    case Kind::InvalidSignature:
      return "invalid event signature at sequence " + to_string(a) + ": " + message;
    case Kind::Serialization:
      return "event serialization failed: " + message;
    case Kind::SequenceMismatch:
      return "sequence mismatch: expected " + to_string(a) + ", got " + to_string(b);
    case Kind::LeafIndexOutOfBounds:
      return "leaf index " + to_string(a) + " out of bounds (log has " + to_string(b) + " leaves)";
    case Kind::EmptyLog:
      return "event log is empty";
    case Kind::EventPresent:
      return "absence proof requested for event hash that is present in the log";
    case Kind::SigningFailed:
      return "signing failed: " + message;
  }
  return {};
}

}  // namespace qor::event_log
