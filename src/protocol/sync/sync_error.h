#pragma once
// Failures of resynchronising a context after time offline, each with one
// fixed display text.
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>

#include "did/did.h"

namespace qor::protocol::sync {

using did::DID;

struct SyncError {
  struct RelayCatchUpFailed { std::string context, reason; };
  struct EpochCatchUpFailed { std::string context, reason; };
  struct EventLogSyncFailed { std::string context, reason; };
  struct SenderKeyTimeout { std::string context; DID sender; };
  struct MlsUpdateFailed { std::string context, reason; };
  struct QueueDrainFailed { std::string context, reason; };
  struct ContextGone { std::string context; };
  struct ReorderBufferOverflow { std::string context; std::uint64_t buffered; };
  struct CommitProcessingFailed { std::string context, reason; std::uint64_t epoch; };
  struct GapTimeout { std::string context; std::uint64_t sequence; };
  struct ReconnectionTimeout { std::uint64_t elapsed; };
  struct EpochGraceInconsistency { std::string context, reason; };
  struct ResetRequestRejected { std::string context; DID from; std::string reason; };
  struct CheckpointSignatureFailure { std::string context; DID from; std::string reason; };
  struct EventSignatureFailure { std::string context; DID from; std::string reason; std::uint64_t sequence; };
  struct EventGapDetected { std::string context; DID peer; std::uint64_t first, last; };
  struct EventChainTampered { std::string context; std::uint64_t sequence; };

  using Kind = std::variant<RelayCatchUpFailed, EpochCatchUpFailed, EventLogSyncFailed, SenderKeyTimeout,
                            MlsUpdateFailed, QueueDrainFailed, ContextGone, ReorderBufferOverflow,
                            CommitProcessingFailed, GapTimeout, ReconnectionTimeout, EpochGraceInconsistency,
                            ResetRequestRejected, CheckpointSignatureFailure, EventSignatureFailure,
                            EventGapDetected, EventChainTampered>;
  Kind kind;

  template <class K>
  SyncError(K k) : kind(std::move(k)) {}

  std::string text() const;
};

std::ostream& operator<<(std::ostream& os, const SyncError& error);

}  // namespace qor::protocol::sync
