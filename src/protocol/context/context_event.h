#pragma once
// What a context reports to the application: 44 kinds of event, each a plain
// value that owns all it holds (copies are deep). Events have no stored or
// wire form; the application sees their one-line debug text:
//   Expired
//   BufferOverflow { dropped_count: 3 }
//   MemberJoined { member_did: DID("did:dht:..."), role_name: "member" }
// MLS Welcome and commit bytes print only their length.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "bytes/bytes.h"
#include "did/did.h"
#include "protocol/context/redacted_bytes.h"
#include "protocol/roles/capability/capability.h"

namespace qor::protocol::context {

namespace event {

using Bytes32 = std::array<std::uint8_t, 32>;
// A protocol version: major, then minor.
using Version = std::pair<std::uint8_t, std::uint8_t>;

// One named field of an event kind, for the debug text.
template <class Owner, class M>
struct Field {
  std::string_view name;
  M Owner::*member;
};
template <class Owner, class M>
constexpr Field<Owner, M> field(std::string_view name, M Owner::*member) {
  return {name, member};
}

struct MemberJoined {
  did::DID member_did;
  std::string role_name;
  static constexpr std::string_view name = "MemberJoined";
  static constexpr auto fields() {
    return std::tuple{field("member_did", &MemberJoined::member_did),
                      field("role_name", &MemberJoined::role_name)};
  }
};

struct MemberLeft {
  did::DID member_did;
  static constexpr std::string_view name = "MemberLeft";
  static constexpr auto fields() {
    return std::tuple{field("member_did", &MemberLeft::member_did)};
  }
};

struct MessageSent {
  did::DID sender_did;
  std::uint64_t sequence_number = 0;
  util::Bytes payload;
  static constexpr std::string_view name = "MessageSent";
  static constexpr auto fields() {
    return std::tuple{field("sender_did", &MessageSent::sender_did),
                      field("sequence_number", &MessageSent::sequence_number),
                      field("payload", &MessageSent::payload)};
  }
};

struct MessageReceived {
  did::DID sender_did;
  util::Bytes payload;
  static constexpr std::string_view name = "MessageReceived";
  static constexpr auto fields() {
    return std::tuple{field("sender_did", &MessageReceived::sender_did),
                      field("payload", &MessageReceived::payload)};
  }
};

struct SystemClose {
  did::DID initiator_did;
  static constexpr std::string_view name = "SystemClose";
  static constexpr auto fields() {
    return std::tuple{field("initiator_did", &SystemClose::initiator_did)};
  }
};

struct MemberBlocked {
  did::DID blocked_did;
  did::DID author_did;
  static constexpr std::string_view name = "MemberBlocked";
  static constexpr auto fields() {
    return std::tuple{field("blocked_did", &MemberBlocked::blocked_did),
                      field("author_did", &MemberBlocked::author_did)};
  }
};

struct MemberUnblocked {
  did::DID unblocked_did;
  did::DID author_did;
  static constexpr std::string_view name = "MemberUnblocked";
  static constexpr auto fields() {
    return std::tuple{field("unblocked_did", &MemberUnblocked::unblocked_did),
                      field("author_did", &MemberUnblocked::author_did)};
  }
};

struct AuthorBlocked {
  did::DID author_did;
  static constexpr std::string_view name = "AuthorBlocked";
  static constexpr auto fields() {
    return std::tuple{field("author_did", &AuthorBlocked::author_did)};
  }
};

struct ReadAccessRevoked {
  did::DID did;
  static constexpr std::string_view name = "ReadAccessRevoked";
  static constexpr auto fields() {
    return std::tuple{field("did", &ReadAccessRevoked::did)};
  }
};

struct ReadAccessRestored {
  did::DID did;
  static constexpr std::string_view name = "ReadAccessRestored";
  static constexpr auto fields() {
    return std::tuple{field("did", &ReadAccessRestored::did)};
  }
};

struct WriteAccessRevoked {
  did::DID did;
  static constexpr std::string_view name = "WriteAccessRevoked";
  static constexpr auto fields() {
    return std::tuple{field("did", &WriteAccessRevoked::did)};
  }
};

struct CapabilitiesSuspended {
  did::DID did;
  std::vector<roles::Capability> capabilities;
  static constexpr std::string_view name = "CapabilitiesSuspended";
  static constexpr auto fields() {
    return std::tuple{field("did", &CapabilitiesSuspended::did),
                      field("capabilities", &CapabilitiesSuspended::capabilities)};
  }
};

struct WriteAccessRestored {
  did::DID did;
  static constexpr std::string_view name = "WriteAccessRestored";
  static constexpr auto fields() {
    return std::tuple{field("did", &WriteAccessRestored::did)};
  }
};

struct AccessKeyRevoked {
  did::DID did;
  static constexpr std::string_view name = "AccessKeyRevoked";
  static constexpr auto fields() {
    return std::tuple{field("did", &AccessKeyRevoked::did)};
  }
};

struct AccessKeyRestored {
  did::DID did;
  std::uint64_t new_epoch = 0;
  static constexpr std::string_view name = "AccessKeyRestored";
  static constexpr auto fields() {
    return std::tuple{field("did", &AccessKeyRestored::did),
                      field("new_epoch", &AccessKeyRestored::new_epoch)};
  }
};

struct ContentKeysRotated {
  std::optional<std::string> reason;
  static constexpr std::string_view name = "ContentKeysRotated";
  static constexpr auto fields() {
    return std::tuple{field("reason", &ContentKeysRotated::reason)};
  }
};

struct GovernanceActionExecuted {
  Bytes32 proposal_id{};
  std::string action_summary;
  did::DID executor_did;
  std::optional<std::uint64_t> resulting_epoch;
  std::optional<did::DID> target_did;
  static constexpr std::string_view name = "GovernanceActionExecuted";
  static constexpr auto fields() {
    return std::tuple{field("proposal_id", &GovernanceActionExecuted::proposal_id),
                      field("action_summary", &GovernanceActionExecuted::action_summary),
                      field("executor_did", &GovernanceActionExecuted::executor_did),
                      field("resulting_epoch", &GovernanceActionExecuted::resulting_epoch),
                      field("target_did", &GovernanceActionExecuted::target_did)};
  }
};

struct CeilingChangeNotification {
  std::vector<roles::Capability> new_capabilities;
  std::uint64_t notified_at = 0;
  std::uint64_t effective_at = 0;
  Bytes32 proposal_id{};
  static constexpr std::string_view name = "CeilingChangeNotification";
  static constexpr auto fields() {
    return std::tuple{field("new_capabilities", &CeilingChangeNotification::new_capabilities),
                      field("notified_at", &CeilingChangeNotification::notified_at),
                      field("effective_at", &CeilingChangeNotification::effective_at),
                      field("proposal_id", &CeilingChangeNotification::proposal_id)};
  }
};

struct EconomicPolicyChangeNotification {
  std::uint64_t notified_at = 0;
  std::uint64_t effective_at = 0;
  Bytes32 proposal_id{};
  static constexpr std::string_view name = "EconomicPolicyChangeNotification";
  static constexpr auto fields() {
    return std::tuple{field("notified_at", &EconomicPolicyChangeNotification::notified_at),
                      field("effective_at", &EconomicPolicyChangeNotification::effective_at),
                      field("proposal_id", &EconomicPolicyChangeNotification::proposal_id)};
  }
};

struct Expired {
  static constexpr std::string_view name = "Expired";
  static constexpr auto fields() { return std::tuple{}; }
};

struct ExpiryFailed {
  std::string reason;
  bool state_transitioned = false;
  bool mls_destroyed = false;
  bool sender_key_destroyed = false;
  bool event_logged = false;
  static constexpr std::string_view name = "ExpiryFailed";
  static constexpr auto fields() {
    return std::tuple{field("reason", &ExpiryFailed::reason),
                      field("state_transitioned", &ExpiryFailed::state_transitioned),
                      field("mls_destroyed", &ExpiryFailed::mls_destroyed),
                      field("sender_key_destroyed", &ExpiryFailed::sender_key_destroyed),
                      field("event_logged", &ExpiryFailed::event_logged)};
  }
};

struct VoteWithdrawn {
  Bytes32 proposal_id{};
  did::DID voter_did;
  static constexpr std::string_view name = "VoteWithdrawn";
  static constexpr auto fields() {
    return std::tuple{field("proposal_id", &VoteWithdrawn::proposal_id),
                      field("voter_did", &VoteWithdrawn::voter_did)};
  }
};

struct ProposalTimedOut {
  Bytes32 proposal_id{};
  std::string resolution_summary;
  std::optional<std::uint64_t> resulting_epoch;
  static constexpr std::string_view name = "ProposalTimedOut";
  static constexpr auto fields() {
    return std::tuple{field("proposal_id", &ProposalTimedOut::proposal_id),
                      field("resolution_summary", &ProposalTimedOut::resolution_summary),
                      field("resulting_epoch", &ProposalTimedOut::resulting_epoch)};
  }
};

struct DeadlockDetected {
  std::string condition_summary;
  std::optional<std::uint64_t> resulting_epoch;
  static constexpr std::string_view name = "DeadlockDetected";
  static constexpr auto fields() {
    return std::tuple{field("condition_summary", &DeadlockDetected::condition_summary),
                      field("resulting_epoch", &DeadlockDetected::resulting_epoch)};
  }
};

struct AppBound {
  did::DID app_did;
  std::vector<roles::Capability> capabilities;
  static constexpr std::string_view name = "AppBound";
  static constexpr auto fields() {
    return std::tuple{field("app_did", &AppBound::app_did),
                      field("capabilities", &AppBound::capabilities)};
  }
};

struct AppUnbound {
  did::DID app_did;
  static constexpr std::string_view name = "AppUnbound";
  static constexpr auto fields() {
    return std::tuple{field("app_did", &AppUnbound::app_did)};
  }
};

struct DegradedMode {
  std::string context_id;
  Version local_version{};
  Version remote_version{};
  std::vector<std::string> unsupported_features;
  static constexpr std::string_view name = "DegradedMode";
  static constexpr auto fields() {
    return std::tuple{field("context_id", &DegradedMode::context_id),
                      field("local_version", &DegradedMode::local_version),
                      field("remote_version", &DegradedMode::remote_version),
                      field("unsupported_features", &DegradedMode::unsupported_features)};
  }
};

struct WelcomeGenerated {
  std::string context_id;
  did::DID creator_did;
  did::DID member_did;
  membership::RedactedBytes welcome_bytes;
  membership::RedactedBytes commit_bytes;
  static constexpr std::string_view name = "WelcomeGenerated";
  static constexpr auto fields() {
    return std::tuple{field("context_id", &WelcomeGenerated::context_id),
                      field("creator_did", &WelcomeGenerated::creator_did),
                      field("member_did", &WelcomeGenerated::member_did),
                      field("welcome_bytes", &WelcomeGenerated::welcome_bytes),
                      field("commit_bytes", &WelcomeGenerated::commit_bytes)};
  }
};

struct BufferOverflow {
  std::uint64_t dropped_count = 0;
  static constexpr std::string_view name = "BufferOverflow";
  static constexpr auto fields() {
    return std::tuple{field("dropped_count", &BufferOverflow::dropped_count)};
  }
};

struct SequenceGapDetected {
  did::DID sender_did;
  std::uint64_t expected_sequence = 0;
  std::uint64_t first_delivered_sequence = 0;
  std::string reason;
  static constexpr std::string_view name = "SequenceGapDetected";
  static constexpr auto fields() {
    return std::tuple{field("sender_did", &SequenceGapDetected::sender_did),
                      field("expected_sequence", &SequenceGapDetected::expected_sequence),
                      field("first_delivered_sequence", &SequenceGapDetected::first_delivered_sequence),
                      field("reason", &SequenceGapDetected::reason)};
  }
};

struct CheckpointCosignatureRequired {
  Bytes32 proposal_id{};
  std::vector<did::DID> required_signers;
  std::uint64_t minimum_count = 0;
  std::uint64_t at_epoch = 0;
  static constexpr std::string_view name = "CheckpointCosignatureRequired";
  static constexpr auto fields() {
    return std::tuple{field("proposal_id", &CheckpointCosignatureRequired::proposal_id),
                      field("required_signers", &CheckpointCosignatureRequired::required_signers),
                      field("minimum_count", &CheckpointCosignatureRequired::minimum_count),
                      field("at_epoch", &CheckpointCosignatureRequired::at_epoch)};
  }
};

struct ContextMigrationProposed {
  std::string destination_context_id;
  std::string reason;
  std::uint64_t grace_period_secs = 0;
  bool auto_invite = false;
  Bytes32 proposal_id{};
  static constexpr std::string_view name = "ContextMigrationProposed";
  static constexpr auto fields() {
    return std::tuple{field("destination_context_id", &ContextMigrationProposed::destination_context_id),
                      field("reason", &ContextMigrationProposed::reason),
                      field("grace_period_secs", &ContextMigrationProposed::grace_period_secs),
                      field("auto_invite", &ContextMigrationProposed::auto_invite),
                      field("proposal_id", &ContextMigrationProposed::proposal_id)};
  }
};

struct ContextMigrationStarted {
  std::string destination_context_id;
  std::uint64_t grace_period_end = 0;
  static constexpr std::string_view name = "ContextMigrationStarted";
  static constexpr auto fields() {
    return std::tuple{field("destination_context_id", &ContextMigrationStarted::destination_context_id),
                      field("grace_period_end", &ContextMigrationStarted::grace_period_end)};
  }
};

struct ContextMigrationCancelled {
  Bytes32 original_proposal_id{};
  static constexpr std::string_view name = "ContextMigrationCancelled";
  static constexpr auto fields() {
    return std::tuple{field("original_proposal_id", &ContextMigrationCancelled::original_proposal_id)};
  }
};

struct ContextTombstoned {
  std::string destination_context_id;
  Bytes32 migration_proposal_id{};
  static constexpr std::string_view name = "ContextTombstoned";
  static constexpr auto fields() {
    return std::tuple{field("destination_context_id", &ContextTombstoned::destination_context_id),
                      field("migration_proposal_id", &ContextTombstoned::migration_proposal_id)};
  }
};

struct ConsequenceTriggered {
  std::string context_id;
  did::DID member_did;
  std::uint64_t rule_index = 0;
  std::string trigger_type;
  std::string action_type;
  static constexpr std::string_view name = "ConsequenceTriggered";
  static constexpr auto fields() {
    return std::tuple{field("context_id", &ConsequenceTriggered::context_id),
                      field("member_did", &ConsequenceTriggered::member_did),
                      field("rule_index", &ConsequenceTriggered::rule_index),
                      field("trigger_type", &ConsequenceTriggered::trigger_type),
                      field("action_type", &ConsequenceTriggered::action_type)};
  }
};

struct ConsequenceEnforced {
  std::string context_id;
  did::DID member_did;
  std::string action_type;
  bool success = false;
  static constexpr std::string_view name = "ConsequenceEnforced";
  static constexpr auto fields() {
    return std::tuple{field("context_id", &ConsequenceEnforced::context_id),
                      field("member_did", &ConsequenceEnforced::member_did),
                      field("action_type", &ConsequenceEnforced::action_type),
                      field("success", &ConsequenceEnforced::success)};
  }
};

struct PaymentCaptureFailed {
  std::string action;
  did::DID actor_did;
  std::string error;
  std::optional<std::uint64_t> cost;
  static constexpr std::string_view name = "PaymentCaptureFailed";
  static constexpr auto fields() {
    return std::tuple{field("action", &PaymentCaptureFailed::action),
                      field("actor_did", &PaymentCaptureFailed::actor_did),
                      field("error", &PaymentCaptureFailed::error),
                      field("cost", &PaymentCaptureFailed::cost)};
  }
};

struct PaymentReceived {
  Bytes32 receipt_id{};
  did::DID payer;
  did::DID payee;
  std::uint64_t amount = 0;
  std::string action;
  bool anchored = false;
  static constexpr std::string_view name = "PaymentReceived";
  static constexpr auto fields() {
    return std::tuple{field("receipt_id", &PaymentReceived::receipt_id),
                      field("payer", &PaymentReceived::payer),
                      field("payee", &PaymentReceived::payee),
                      field("amount", &PaymentReceived::amount),
                      field("action", &PaymentReceived::action),
                      field("anchored", &PaymentReceived::anchored)};
  }
};

struct CommitBroadcastPending {
  std::string operation;
  std::string error;
  std::uint32_t attempt = 0;
  static constexpr std::string_view name = "CommitBroadcastPending";
  static constexpr auto fields() {
    return std::tuple{field("operation", &CommitBroadcastPending::operation),
                      field("error", &CommitBroadcastPending::error),
                      field("attempt", &CommitBroadcastPending::attempt)};
  }
};

struct CommitBroadcastSucceeded {
  std::string operation;
  std::uint32_t attempts = 0;
  static constexpr std::string_view name = "CommitBroadcastSucceeded";
  static constexpr auto fields() {
    return std::tuple{field("operation", &CommitBroadcastSucceeded::operation),
                      field("attempts", &CommitBroadcastSucceeded::attempts)};
  }
};

struct EquivocationDetected {
  std::string context_id;
  did::DID remote_sender_did;
  std::uint64_t event_count = 0;
  Bytes32 local_merkle_root{};
  Bytes32 remote_merkle_root{};
  static constexpr std::string_view name = "EquivocationDetected";
  static constexpr auto fields() {
    return std::tuple{field("context_id", &EquivocationDetected::context_id),
                      field("remote_sender_did", &EquivocationDetected::remote_sender_did),
                      field("event_count", &EquivocationDetected::event_count),
                      field("local_merkle_root", &EquivocationDetected::local_merkle_root),
                      field("remote_merkle_root", &EquivocationDetected::remote_merkle_root)};
  }
};

struct CommitBroadcastFailed {
  std::string operation;
  std::string reason;
  std::uint32_t attempts = 0;
  static constexpr std::string_view name = "CommitBroadcastFailed";
  static constexpr auto fields() {
    return std::tuple{field("operation", &CommitBroadcastFailed::operation),
                      field("reason", &CommitBroadcastFailed::reason),
                      field("attempts", &CommitBroadcastFailed::attempts)};
  }
};

struct PseudonymAnnounced {
  did::DID member_did;
  Bytes32 pseudonym{};
  static constexpr std::string_view name = "PseudonymAnnounced";
  static constexpr auto fields() {
    return std::tuple{field("member_did", &PseudonymAnnounced::member_did),
                      field("pseudonym", &PseudonymAnnounced::pseudonym)};
  }
};

}  // namespace event

struct ContextEvent : std::variant<event::MemberJoined, event::MemberLeft, event::MessageSent, event::MessageReceived, event::SystemClose, event::MemberBlocked, event::MemberUnblocked, event::AuthorBlocked, event::ReadAccessRevoked, event::ReadAccessRestored, event::WriteAccessRevoked, event::CapabilitiesSuspended, event::WriteAccessRestored, event::AccessKeyRevoked, event::AccessKeyRestored, event::ContentKeysRotated, event::GovernanceActionExecuted, event::CeilingChangeNotification, event::EconomicPolicyChangeNotification, event::Expired, event::ExpiryFailed, event::VoteWithdrawn, event::ProposalTimedOut, event::DeadlockDetected, event::AppBound, event::AppUnbound, event::DegradedMode, event::WelcomeGenerated, event::BufferOverflow, event::SequenceGapDetected, event::CheckpointCosignatureRequired, event::ContextMigrationProposed, event::ContextMigrationStarted, event::ContextMigrationCancelled, event::ContextTombstoned, event::ConsequenceTriggered, event::ConsequenceEnforced, event::PaymentCaptureFailed, event::PaymentReceived, event::CommitBroadcastPending, event::CommitBroadcastSucceeded, event::EquivocationDetected, event::CommitBroadcastFailed, event::PseudonymAnnounced> {
  using variant::variant;
};

// The kind's name ("BufferOverflow").
std::string_view kind_name(const ContextEvent& event);

// The copy of an event sent to the context-event fan-out: message payloads
// left empty, and nothing for a WelcomeGenerated, which stays in the buffer.
std::optional<ContextEvent> fanout_copy(const ContextEvent& event);

// The one-line debug text the application is given.
std::string debug_text(const ContextEvent& event);

}  // namespace qor::protocol::context
