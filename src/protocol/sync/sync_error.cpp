#include "protocol/sync/sync_error.h"

namespace qor::protocol::sync {
namespace {

std::string n(std::uint64_t v) { return std::to_string(v); }

struct Text {
  using E = SyncError;
  std::string operator()(const E::RelayCatchUpFailed& e) const {
    return "relay catch-up failed for context " + e.context + ": " + e.reason;
  }
  std::string operator()(const E::EpochCatchUpFailed& e) const {
    return "epoch catch-up failed for context " + e.context + ": " + e.reason;
  }
  std::string operator()(const E::EventLogSyncFailed& e) const {
    return "event log sync failed for context " + e.context + ": " + e.reason;
  }
  std::string operator()(const E::SenderKeyTimeout& e) const {
    return "sender key timeout for sender " + e.sender.as_str() + " in context " + e.context;
  }
  std::string operator()(const E::MlsUpdateFailed& e) const {
    return "MLS update failed for context " + e.context + ": " + e.reason;
  }
  std::string operator()(const E::QueueDrainFailed& e) const {
    return "queue drain failed for context " + e.context + ": " + e.reason;
  }
  std::string operator()(const E::ContextGone& e) const {
    return "context " + e.context + " is gone (closed or expired while offline)";
  }
  std::string operator()(const E::ReorderBufferOverflow& e) const {
    return "reorder buffer overflow in context " + e.context + ": " + n(e.buffered) + " messages buffered";
  }
  std::string operator()(const E::CommitProcessingFailed& e) const {
    return "commit processing failed at epoch " + n(e.epoch) + " in context " + e.context + ": " + e.reason;
  }
  std::string operator()(const E::GapTimeout& e) const {
    return "gap timeout expired in context " + e.context + " at sequence " + n(e.sequence);
  }
  std::string operator()(const E::ReconnectionTimeout& e) const {
    return "reconnection timed out after " + n(e.elapsed) + "ms";
  }
  std::string operator()(const E::EpochGraceInconsistency& e) const {
    return "epoch grace store inconsistency in context " + e.context + ": " + e.reason;
  }
  std::string operator()(const E::ResetRequestRejected& e) const {
    return "reset request rejected in context " + e.context + " from " + e.from.as_str() + ": " + e.reason;
  }
  std::string operator()(const E::CheckpointSignatureFailure& e) const {
    return "checkpoint signature failure in context " + e.context + " from " + e.from.as_str() + ": " + e.reason;
  }
  std::string operator()(const E::EventSignatureFailure& e) const {
    return "event signature failure in context " + e.context + " at sequence " + n(e.sequence) + " from " +
           e.from.as_str() + ": " + e.reason;
  }
  std::string operator()(const E::EventGapDetected& e) const {
    return "event gap detected in context " + e.context + ": missing sequences " + n(e.first) + "-" + n(e.last) +
           " (peer: " + e.peer.as_str() + ")";
  }
  std::string operator()(const E::EventChainTampered& e) const {
    return "event chain tampered in context " + e.context + " at sequence " + n(e.sequence);
  }
};

}  // namespace

std::string SyncError::text() const { return std::visit(Text{}, kind); }

std::ostream& operator<<(std::ostream& os, const SyncError& error) { return os << error.text(); }

}  // namespace qor::protocol::sync
