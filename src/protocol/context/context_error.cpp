#include "protocol/context/context_error.h"

namespace qor::protocol::context {

namespace {
const std::string EMPTY;

std::string u8(std::uint8_t v) { return std::to_string(static_cast<unsigned>(v)); }

// The fixed part in front of the text of each text kind.
std::string_view text_prefix(ContextErrorKind kind) {
  using K = ContextErrorKind;
  switch (kind) {
    case K::Membership: return "membership operation failed: ";
    case K::Crypto: return "crypto operation failed: ";
    case K::Transport: return "transport operation failed: ";
    case K::EventLog: return "event log operation failed: ";
    case K::PermissionDenied: return "permission denied: ";
    case K::MemberNotFound: return "member not found: ";
    case K::InvalidState: return "invalid state: ";
    case K::InvalidKeyPackage: return "invalid key package: ";
    case K::LimitExceeded: return "limit exceeded: ";
    case K::NothingToRestore: return "nothing to restore: ";
    case K::Payment: return "payment integration failed: ";
    case K::Persistence: return "persistence failed: ";
    case K::Governance: return "governance failed: ";
    case K::Creation: return "creation failed: ";
    case K::NotRegistered: return "context not registered: ";
    case K::SnapshotImportRejected: return "QOR-CTX-2092: snapshot import rejected: ";
    case K::UnsupportedExportVersion: return "QOR-CTX-2094: unsupported context export format version: ";
    case K::SnapshotSignatureInvalid: return "QOR-CTX-2093: snapshot signature invalid: ";
    case K::ActorBusy: return "QOR-CTX-2130: actor is busy: ";
    case K::NotImplemented: return "QOR-CTX-2131: not implemented: ";
    case K::NotInitialized: return "QOR-CTX-2132: not initialized: ";
    case K::NoParticipationFacts: return "QOR-CTX-2076: no recorded participation facts for ";
    case K::TransportTimeout: return "QOR-CTX-2133: transport timeout: ";
    case K::ContextPoisoned:
      return "QOR-CTX-2134: context is poisoned (exceeded respawn budget); operator intervention required: ";
    case K::ActorCrashed: return "QOR-CTX-2135: context actor crashed and could not be respawned: ";
    case K::KeyPackageConsumed: return "QOR-CTX-2136: key package already consumed (init-key replay rejected): ";
    default: return "";
  }
}
}  // namespace

const std::string& ContextError::text() const {
  if (const auto* s = std::get_if<std::string>(&payload_)) return *s;
  return EMPTY;
}

std::string ContextError::to_string() const {
  using K = ContextErrorKind;
  switch (kind_) {
    case K::InvalidTransition: {
      const auto& t = std::get<Transition>(payload_);
      return "invalid context state transition from " + std::string(to_text(t.from)) + " to " +
             std::string(to_text(t.to));
    }
    case K::Template: return std::get<templates::TemplateError>(payload_).message();
    case K::CeilingImmutable: return "capability ceiling is immutable and cannot be modified";
    case K::NotActive: return "context is not in Active state";
    case K::ContextClosed: return "context is closed";
    case K::ContextExpired: return "context has expired";
    case K::BroadcastMemoryScope: return "broadcast contexts only support MemoryScope::Full";
    case K::VersionIncompatible: {
      const auto& v = std::get<Version>(payload_);
      return "protocol version incompatible: context requires " + u8(v.required_major) + "." +
             u8(v.required_minor) + ", SDK supports " + u8(v.supported_major) + "." + u8(v.supported_minor);
    }
    case K::RateLimited: {
      const auto& r = std::get<RateLimit>(payload_);
      return "QOR-ECON-12090: rate limit exceeded on " + r.action + ": " + r.reason;
    }
    case K::SnapshotFloorRegression: {
      const auto& f = std::get<FloorRegression>(payload_);
      return "QOR-CTX-2091: snapshot floor regression on " + f.context_id + ": " +
             std::to_string(f.regressing_senders.size()) + " sender(s) would regress";
    }
    case K::CommitBroadcastFault: {
      const auto& c = std::get<CommitFault>(payload_);
      return "QOR-CTX-2120: commit broadcast fault for operation " + c.operation + ": " + c.error + " (" +
             std::to_string(c.attempts) + " attempts)";
    }
    case K::PseudonymRegistryEmpty: {
      const auto& p = std::get<EmptyRegistry>(payload_);
      return "QOR-CTX-2095: pseudonym registry empty for context '" + p.context_id +
             "' (member_count=" + std::to_string(p.member_count) +
             ") \u2014 peers have not announced routing IDs; app-data send aborted to avoid silent drop";
    }
    case K::NotPseudonymous:
      return "QOR-CTX-2096: context '" + text() +
             "' is not a pseudonymous context \u2014 broadcast contexts have no per-member pseudonym";
    default: return std::string(text_prefix(kind_)) + text();
  }
}

ContextError import_state_refused(ContextState state) {
  return ContextError::invalid_state("cannot import context in " + std::string(to_text(state)) +
                                     " state \u2014 only Active and Creating are supported");
}

tl::expected<void, ContextError> check_transition(ContextState from, ContextState to) {
  if (transition_allowed(from, to)) return {};
  return tl::unexpected(ContextError::invalid_transition(from, to));
}

}  // namespace qor::protocol::context
