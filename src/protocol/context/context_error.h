#pragma once
// The error of every context operation. A kind with its payload; the text
// (to_string) is the whole user-facing message, codes such as "QOR-CTX-2091"
// included. Build values with the named constructors so that kind and
// payload always agree.
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/context/state.h"
#include "protocol/context/template_error.h"  // header-only

namespace qor::protocol::context {

enum class ContextErrorKind : std::uint8_t {
  InvalidTransition,
  CeilingImmutable,
  NotActive,
  ContextClosed,
  ContextExpired,
  Template,
  Membership,
  Crypto,
  Transport,
  EventLog,
  PermissionDenied,
  MemberNotFound,
  InvalidState,
  InvalidKeyPackage,
  LimitExceeded,
  BroadcastMemoryScope,
  NothingToRestore,
  Payment,
  Persistence,
  Governance,
  Creation,
  NotRegistered,
  VersionIncompatible,
  RateLimited,
  SnapshotFloorRegression,
  SnapshotImportRejected,
  UnsupportedExportVersion,
  SnapshotSignatureInvalid,
  CommitBroadcastFault,
  ActorBusy,
  NotImplemented,
  NotInitialized,
  NoParticipationFacts,
  TransportTimeout,
  PseudonymRegistryEmpty,
  NotPseudonymous,
  ContextPoisoned,
  ActorCrashed,
  KeyPackageConsumed,
};

class ContextError {
 public:
  struct Transition {
    ContextState from;
    ContextState to;
    bool operator==(const Transition&) const = default;
  };
  struct Version {
    std::uint8_t required_major, required_minor, supported_major, supported_minor;
    bool operator==(const Version&) const = default;
  };
  struct RateLimit {
    std::string action, reason;
    bool operator==(const RateLimit&) const = default;
  };
  struct FloorRegression {
    std::string context_id;
    std::vector<std::string> regressing_senders;  // DIDs whose floor would move back
    bool operator==(const FloorRegression&) const = default;
  };
  struct CommitFault {
    std::string operation, error;
    std::uint32_t attempts;
    bool operator==(const CommitFault&) const = default;
  };
  struct EmptyRegistry {
    std::string context_id;
    std::uint64_t member_count;
    bool operator==(const EmptyRegistry&) const = default;
  };
  using Payload = std::variant<std::monostate, std::string, Transition, Version, RateLimit, FloorRegression,
                               CommitFault, EmptyRegistry, templates::TemplateError>;

  // Kinds without payload.
  static ContextError ceiling_immutable() { return {ContextErrorKind::CeilingImmutable, {}}; }
  static ContextError not_active() { return {ContextErrorKind::NotActive, {}}; }
  static ContextError context_closed() { return {ContextErrorKind::ContextClosed, {}}; }
  static ContextError context_expired() { return {ContextErrorKind::ContextExpired, {}}; }
  static ContextError broadcast_memory_scope() { return {ContextErrorKind::BroadcastMemoryScope, {}}; }

  // The template error, shown with its own message unchanged.
  static ContextError template_error(templates::TemplateError error) {
    return {ContextErrorKind::Template, std::move(error)};
  }

  // Kinds carrying one text.
  static ContextError membership(std::string m) { return with_text(ContextErrorKind::Membership, std::move(m)); }
  static ContextError crypto(std::string m) { return with_text(ContextErrorKind::Crypto, std::move(m)); }
  static ContextError transport(std::string m) { return with_text(ContextErrorKind::Transport, std::move(m)); }
  static ContextError event_log(std::string m) { return with_text(ContextErrorKind::EventLog, std::move(m)); }
  static ContextError permission_denied(std::string m) {
    return with_text(ContextErrorKind::PermissionDenied, std::move(m));
  }
  static ContextError member_not_found(std::string m) { return with_text(ContextErrorKind::MemberNotFound, std::move(m)); }
  static ContextError invalid_state(std::string m) { return with_text(ContextErrorKind::InvalidState, std::move(m)); }
  static ContextError persistence(std::string m) { return with_text(ContextErrorKind::Persistence, std::move(m)); }
  static ContextError governance(std::string m) { return with_text(ContextErrorKind::Governance, std::move(m)); }
  static ContextError creation(std::string m) { return with_text(ContextErrorKind::Creation, std::move(m)); }
  static ContextError invalid_key_package(std::string m) { return with_text(ContextErrorKind::InvalidKeyPackage, std::move(m)); }
  static ContextError limit_exceeded(std::string m) { return with_text(ContextErrorKind::LimitExceeded, std::move(m)); }
  static ContextError nothing_to_restore(std::string m) { return with_text(ContextErrorKind::NothingToRestore, std::move(m)); }
  static ContextError payment(std::string m) { return with_text(ContextErrorKind::Payment, std::move(m)); }
  static ContextError not_registered(std::string m) { return with_text(ContextErrorKind::NotRegistered, std::move(m)); }
  static ContextError snapshot_import_rejected(std::string m) { return with_text(ContextErrorKind::SnapshotImportRejected, std::move(m)); }
  static ContextError unsupported_export_version(std::string m) { return with_text(ContextErrorKind::UnsupportedExportVersion, std::move(m)); }
  static ContextError snapshot_signature_invalid(std::string m) { return with_text(ContextErrorKind::SnapshotSignatureInvalid, std::move(m)); }
  static ContextError actor_busy(std::string m) { return with_text(ContextErrorKind::ActorBusy, std::move(m)); }
  static ContextError not_implemented(std::string m) { return with_text(ContextErrorKind::NotImplemented, std::move(m)); }
  static ContextError not_initialized(std::string m) { return with_text(ContextErrorKind::NotInitialized, std::move(m)); }
  static ContextError no_participation_facts(std::string m) { return with_text(ContextErrorKind::NoParticipationFacts, std::move(m)); }
  static ContextError transport_timeout(std::string m) { return with_text(ContextErrorKind::TransportTimeout, std::move(m)); }
  static ContextError not_pseudonymous(std::string m) { return with_text(ContextErrorKind::NotPseudonymous, std::move(m)); }
  static ContextError context_poisoned(std::string m) { return with_text(ContextErrorKind::ContextPoisoned, std::move(m)); }
  static ContextError actor_crashed(std::string m) { return with_text(ContextErrorKind::ActorCrashed, std::move(m)); }
  static ContextError key_package_consumed(std::string m) { return with_text(ContextErrorKind::KeyPackageConsumed, std::move(m)); }

  // Kinds with structured payloads.
  static ContextError invalid_transition(ContextState from, ContextState to) {
    return {ContextErrorKind::InvalidTransition, Transition{from, to}};
  }
  static ContextError version_incompatible(std::uint8_t required_major, std::uint8_t required_minor,
                                           std::uint8_t supported_major, std::uint8_t supported_minor) {
    return {ContextErrorKind::VersionIncompatible,
            Version{required_major, required_minor, supported_major, supported_minor}};
  }
  static ContextError rate_limited(std::string action, std::string reason) {
    return {ContextErrorKind::RateLimited, RateLimit{std::move(action), std::move(reason)}};
  }
  static ContextError snapshot_floor_regression(std::string context_id, std::vector<std::string> senders) {
    return {ContextErrorKind::SnapshotFloorRegression, FloorRegression{std::move(context_id), std::move(senders)}};
  }
  static ContextError commit_broadcast_fault(std::string operation, std::string error, std::uint32_t attempts) {
    return {ContextErrorKind::CommitBroadcastFault, CommitFault{std::move(operation), std::move(error), attempts}};
  }
  static ContextError pseudonym_registry_empty(std::string context_id, std::uint64_t member_count) {
    return {ContextErrorKind::PseudonymRegistryEmpty, EmptyRegistry{std::move(context_id), member_count}};
  }

  ContextErrorKind kind() const { return kind_; }
  const Payload& payload() const { return payload_; }
  // The text payload of a text kind; empty for the others.
  const std::string& text() const;

  // The user-facing message.
  std::string to_string() const;

  bool operator==(const ContextError&) const = default;

 private:
  static ContextError with_text(ContextErrorKind kind, std::string text) { return {kind, std::move(text)}; }
  ContextError(ContextErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  ContextErrorKind kind_;
  Payload payload_;
};

inline std::ostream& operator<<(std::ostream& os, const ContextError& e) { return os << e.to_string(); }

// A context error of the creation-failed kind carrying another error's text
// (a join refused by a check of the joined context).
inline ContextError creation_failed_from(const ContextError& cause) { return ContextError::creation(cause.to_string()); }

// Why a snapshot in `state` cannot be imported (only Active and Creating can).
ContextError import_state_refused(ContextState state);

// Checks a state change against the allowed transitions: the context error
// naming both states when it is refused.
tl::expected<void, ContextError> check_transition(ContextState from, ContextState to);

}  // namespace qor::protocol::context
