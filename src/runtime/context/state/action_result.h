#pragma once
// What an executed governance action yields: one alternative per outcome, in
// the fixed order below (the variant index is the outcome's number). Its
// debug text names the outcome and, where there is one, the payload record:
//   Executed
//   MemberAdded { welcome_bytes: [512 bytes, REDACTED], commit_bytes: [..] }
//   MemberSuspended(SuspendMemberResult { did: DID("..."), capabilities: [..] })
//   SubscriberUnbanned { did: DID("...") }
// MLS bytes and broadcast keys never show in it.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "did/did.h"
#include "protocol/context/broadcast_context.h"
#include "protocol/context/redacted_bytes.h"
#include "protocol/governance/action.h"  // roles::Capability
#include "protocol/governance/records.h"

namespace qor::runtime::context::state {

namespace action_result {

using protocol::context::membership::RedactedBytes;

// An outcome without payload; I is its number.
template <std::size_t I>
struct Unit {
  bool operator==(const Unit&) const = default;
};

struct MemberAdded {
  RedactedBytes welcome_bytes;
  RedactedBytes commit_bytes;
  bool operator==(const MemberAdded&) const = default;
};
struct SuspendMemberResult {
  did::DID did;
  std::vector<protocol::context::roles::Capability> capabilities;
  bool operator==(const SuspendMemberResult&) const = default;
};
struct RevokeResult {
  did::DID did;
  protocol::context::governance::AccessScope access = protocol::context::governance::AccessScope::Both;
  std::uint64_t rotated_author_count = 0;
  bool operator==(const RevokeResult&) const = default;
};
struct RestoreAccessResult {
  did::DID did;
  std::vector<protocol::context::roles::Capability> capabilities;
  bool operator==(const RestoreAccessResult&) const = default;
};
struct ContentKeysRotatedResult {
  std::optional<std::string> reason;
  bool operator==(const ContentKeysRotatedResult&) const = default;
};
struct GovernanceReconfiguredResult {
  std::uint64_t changes_applied = 0;
  bool operator==(const GovernanceReconfiguredResult&) const = default;
};
struct GovernanceBanResult {
  std::string banned_did;
  std::vector<protocol::context::broadcast::AuthorKeyRotation> rotated_authors;
  protocol::context::governance::AccessScope scope = protocol::context::governance::AccessScope::Both;
};
struct SubscriberUnbanned {
  did::DID did;
  bool operator==(const SubscriberUnbanned&) const = default;
};
struct MigrationProposedResult {
  std::string destination_context_id;
  std::uint64_t grace_period_end = 0;
  bool operator==(const MigrationProposedResult&) const = default;
};

using MemberRemoved = Unit<1>;
using RoleChanged = Unit<2>;
using OutletRegistered = Unit<3>;
using OutletRemoved = Unit<4>;
using CeilingModified = Unit<5>;
using ContextClosed = Unit<6>;
using TtlExtended = Unit<7>;
using PruningPolicyModified = Unit<8>;
using AdminTransferred = Unit<9>;
using SignerAdded = Unit<10>;
using SignerRemoved = Unit<11>;
using ThresholdModified = Unit<12>;
using ChildContextCreated = Unit<13>;
using OutletInterfaceEstablished = Unit<14>;
using MemberReset = Unit<15>;
using ConflictResolved = Unit<16>;
using ContextPromoted = Unit<17>;
using Executed = Unit<25>;
using MigrationCancelled = Unit<27>;
using ContextTombstoned = Unit<28>;

}  // namespace action_result

using GovernanceActionResult = std::variant<
    action_result::MemberAdded, action_result::MemberRemoved, action_result::RoleChanged,
    action_result::OutletRegistered, action_result::OutletRemoved, action_result::CeilingModified,
    action_result::ContextClosed, action_result::TtlExtended, action_result::PruningPolicyModified,
    action_result::AdminTransferred, action_result::SignerAdded, action_result::SignerRemoved,
    action_result::ThresholdModified, action_result::ChildContextCreated, action_result::OutletInterfaceEstablished,
    action_result::MemberReset, action_result::ConflictResolved, action_result::ContextPromoted,
    action_result::SuspendMemberResult, action_result::RevokeResult, action_result::RestoreAccessResult,
    action_result::ContentKeysRotatedResult, action_result::GovernanceReconfiguredResult,
    action_result::GovernanceBanResult, action_result::SubscriberUnbanned, action_result::Executed,
    action_result::MigrationProposedResult, action_result::MigrationCancelled, action_result::ContextTombstoned>;

// "MemberAdded", "MemberRemoved", ... "ContextTombstoned".
std::string_view outcome_name(const GovernanceActionResult& result);
std::string debug_text(const GovernanceActionResult& result);

}  // namespace qor::runtime::context::state
