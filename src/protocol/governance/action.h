#pragma once
// A governance action: one of the 30 changes a context's governance can
// decide, with its payload. Held by a proposal; written inside the record
// that holds it (MessagePack named or positional, JSON), alone as canonical
// JSON for the proposal id, and read back from MessagePack (stored proposals)
// and from JSON text (the propose operation of the bindings).
//
// Encoded forms: a variant without payload is its name as a string; a variant
// with payload is a one-entry map from its name to the payload, the payload a
// map of its field names (or an array of its fields, by the writer's form).
// Readers also take a variant by its index (MessagePack only), fields by
// position (MessagePack only), and check shape and types, never values: a DID,
// a role name, a threshold of 0 or an empty list is taken as it comes.
//
// The larger payload records (registration, context parameters) are held by
// value; a copy of an action is always a deep copy that shares nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "did/did.h"
#include "did/did_codec.h"
#include "protocol/context_params/context_params.h"
#include "protocol/economy/amount.h"
#include "protocol/economy/economic_policy.h"
#include "protocol/economy/rate_limit.h"
#include "protocol/governance/pruning.h"
#include "protocol/governance/records.h"
#include "protocol/outlets/interface.h"
#include "protocol/outlets/registration.h"
#include "protocol/roles/capability/capability.h"
#include "record/record.h"

namespace qor::protocol::context::governance {

// The payload of each variant; field order is the positional order.
namespace action {

using did::DID;
using roles::Capability;

#define QOR_STRUCT_VARIANT(T)                            \
  static constexpr bool struct_variant = true;           \
  static constexpr std::string_view record_name = #T;    \
  bool operator==(const T&) const = default

struct AddMember {
  DID did;
  std::string role;
  QOR_STRUCT_VARIANT(AddMember);
  static constexpr auto fields() {
    return std::tuple{record::field("did", &AddMember::did), record::field("role", &AddMember::role)};
  }
};

struct RemoveMember {
  DID did;
  std::optional<std::string> reason;
  QOR_STRUCT_VARIANT(RemoveMember);
  static constexpr auto fields() {
    return std::tuple{record::field("did", &RemoveMember::did), record::field("reason", &RemoveMember::reason)};
  }
};

struct ChangeRole {
  DID did;
  std::string new_role;
  QOR_STRUCT_VARIANT(ChangeRole);
  static constexpr auto fields() {
    return std::tuple{record::field("did", &ChangeRole::did), record::field("new_role", &ChangeRole::new_role)};
  }
};

struct RegisterOutlet {
  outlets::registration::OutletRegistration registration;
  QOR_STRUCT_VARIANT(RegisterOutlet);
  static constexpr auto fields() { return std::tuple{record::field("registration", &RegisterOutlet::registration)}; }
};

struct RemoveOutlet {
  std::string outlet_id;
  QOR_STRUCT_VARIANT(RemoveOutlet);
  static constexpr auto fields() { return std::tuple{record::field("outlet_id", &RemoveOutlet::outlet_id)}; }
};

struct ModifyCeiling {
  std::vector<Capability> new_ceiling;  // as sent: order and repeats kept
  QOR_STRUCT_VARIANT(ModifyCeiling);
  static constexpr auto fields() { return std::tuple{record::field("new_ceiling", &ModifyCeiling::new_ceiling)}; }
};

struct CloseContext {
  std::optional<std::string> reason;
  QOR_STRUCT_VARIANT(CloseContext);
  static constexpr auto fields() { return std::tuple{record::field("reason", &CloseContext::reason)}; }
};

struct ExtendTtl {
  std::uint64_t additional_secs = 0;
  QOR_STRUCT_VARIANT(ExtendTtl);
  static constexpr auto fields() { return std::tuple{record::field("additional_secs", &ExtendTtl::additional_secs)}; }
};

struct TransferAdmin {
  DID new_admin;
  QOR_STRUCT_VARIANT(TransferAdmin);
  static constexpr auto fields() { return std::tuple{record::field("new_admin", &TransferAdmin::new_admin)}; }
};

struct CreateChildContext {
  params::ContextParams params;
  QOR_STRUCT_VARIANT(CreateChildContext);
  static constexpr auto fields() { return std::tuple{record::field("params", &CreateChildContext::params)}; }
};

struct SuspendCapability {
  DID did;
  std::vector<Capability> capabilities;
  QOR_STRUCT_VARIANT(SuspendCapability);
  static constexpr auto fields() {
    return std::tuple{record::field("did", &SuspendCapability::did),
                      record::field("capabilities", &SuspendCapability::capabilities)};
  }
};

struct SuspendAccess {
  DID did;
  QOR_STRUCT_VARIANT(SuspendAccess);
  static constexpr auto fields() { return std::tuple{record::field("did", &SuspendAccess::did)}; }
};

struct RevokeAccess {
  DID did;
  AccessScope access = AccessScope::Both;
  QOR_STRUCT_VARIANT(RevokeAccess);
  static constexpr auto fields() {
    return std::tuple{record::field("did", &RevokeAccess::did), record::field("access", &RevokeAccess::access)};
  }
};

struct RestoreAccess {
  DID did;
  std::vector<Capability> capabilities;
  QOR_STRUCT_VARIANT(RestoreAccess);
  static constexpr auto fields() {
    return std::tuple{record::field("did", &RestoreAccess::did),
                      record::field("capabilities", &RestoreAccess::capabilities)};
  }
};

struct ModifyPruningPolicy {
  PruningPolicy new_policy;
  QOR_STRUCT_VARIANT(ModifyPruningPolicy);
  static constexpr auto fields() {
    return std::tuple{record::field("new_policy", &ModifyPruningPolicy::new_policy)};
  }
};

struct AddSigner {
  DID did;
  QOR_STRUCT_VARIANT(AddSigner);
  static constexpr auto fields() { return std::tuple{record::field("did", &AddSigner::did)}; }
};

struct RemoveSigner {
  DID did;
  QOR_STRUCT_VARIANT(RemoveSigner);
  static constexpr auto fields() { return std::tuple{record::field("did", &RemoveSigner::did)}; }
};

struct ModifyThreshold {
  std::uint32_t new_threshold = 0;
  QOR_STRUCT_VARIANT(ModifyThreshold);
  static constexpr auto fields() {
    return std::tuple{record::field("new_threshold", &ModifyThreshold::new_threshold)};
  }
};

struct EstablishOutletInterface {
  outlets::interface::OutletInterface interface;
  QOR_STRUCT_VARIANT(EstablishOutletInterface);
  static constexpr auto fields() {
    return std::tuple{record::field("interface", &EstablishOutletInterface::interface)};
  }
};

struct ResetMember {
  DID did;
  std::string reason;
  QOR_STRUCT_VARIANT(ResetMember);
  static constexpr auto fields() {
    return std::tuple{record::field("did", &ResetMember::did), record::field("reason", &ResetMember::reason)};
  }
};

struct ResolveConflict {
  ProposalId proposal_a{};
  ProposalId proposal_b{};
  ConflictResolution resolution;
  QOR_STRUCT_VARIANT(ResolveConflict);
  static constexpr auto fields() {
    return std::tuple{record::field("proposal_a", &ResolveConflict::proposal_a),
                      record::field("proposal_b", &ResolveConflict::proposal_b),
                      record::field("resolution", &ResolveConflict::resolution)};
  }
};

struct PromoteContext : record::Unit {};

struct RotateContentKeys {
  std::optional<std::string> reason;
  QOR_STRUCT_VARIANT(RotateContentKeys);
  static constexpr auto fields() { return std::tuple{record::field("reason", &RotateContentKeys::reason)}; }
};

struct ReconfigureGovernance {
  std::vector<GovernanceReconfigAction> changes;
  DeadlockJustification justification;
  QOR_STRUCT_VARIANT(ReconfigureGovernance);
  static constexpr auto fields() {
    return std::tuple{record::field("changes", &ReconfigureGovernance::changes),
                      record::field("justification", &ReconfigureGovernance::justification)};
  }
};

struct SetEconomicPolicy {
  economy::types::EconomicPolicy policy;
  QOR_STRUCT_VARIANT(SetEconomicPolicy);
  static constexpr auto fields() { return std::tuple{record::field("policy", &SetEconomicPolicy::policy)}; }
};

struct ApproveSpend {
  DID spender;
  economy::types::Amount amount;
  std::string purpose;
  QOR_STRUCT_VARIANT(ApproveSpend);
  static constexpr auto fields() {
    return std::tuple{record::field("spender", &ApproveSpend::spender),
                      record::field("amount", &ApproveSpend::amount),
                      record::field("purpose", &ApproveSpend::purpose)};
  }
};

struct LockEconomicPolicy : record::Unit {};

struct ProposeContextMigration {
  params::ContextParams new_context_params;
  std::string reason;
  std::uint64_t grace_period_secs = 0;
  bool auto_invite = false;
  QOR_STRUCT_VARIANT(ProposeContextMigration);
  static constexpr auto fields() {
    return std::tuple{record::field("new_context_params", &ProposeContextMigration::new_context_params),
                      record::field("reason", &ProposeContextMigration::reason),
                      record::field("grace_period_secs", &ProposeContextMigration::grace_period_secs),
                      record::field("auto_invite", &ProposeContextMigration::auto_invite)};
  }
};

struct CancelContextMigration : record::Unit {};

struct ModifyHardRateLimit {
  economy::antispam::HardRateLimitConfig new_config;
  QOR_STRUCT_VARIANT(ModifyHardRateLimit);
  static constexpr auto fields() {
    return std::tuple{record::field("new_config", &ModifyHardRateLimit::new_config)};
  }
};

#undef QOR_STRUCT_VARIANT

}  // namespace action

// The variant index of each alternative is its index on the wire.
struct GovernanceAction
    : std::variant<action::AddMember, action::RemoveMember, action::ChangeRole, action::RegisterOutlet,
                   action::RemoveOutlet, action::ModifyCeiling, action::CloseContext, action::ExtendTtl,
                   action::TransferAdmin, action::CreateChildContext, action::SuspendCapability,
                   action::SuspendAccess, action::RevokeAccess, action::RestoreAccess, action::ModifyPruningPolicy,
                   action::AddSigner, action::RemoveSigner, action::ModifyThreshold,
                   action::EstablishOutletInterface, action::ResetMember, action::ResolveConflict,
                   action::PromoteContext, action::RotateContentKeys, action::ReconfigureGovernance,
                   action::SetEconomicPolicy, action::ApproveSpend, action::LockEconomicPolicy,
                   action::ProposeContextMigration, action::CancelContextMigration, action::ModifyHardRateLimit> {
  using variant::variant;

  // The variant's name as written on the wire ("AddMember").
  std::string_view variant_name() const;

  // An independent copy: every text, list and nested record duplicated.
  GovernanceAction clone() const { return *this; }

  // Whether `name` names one of the variants that act against a member
  // (RemoveMember, ResetMember, RevokeAccess, SuspendAccess,
  // SuspendCapability). Exact, case-sensitive.
  static bool is_adverse_variant_name(std::string_view name);
};

inline constexpr std::array<std::string_view, 30> GOVERNANCE_ACTION_NAMES{
    "AddMember",         "RemoveMember",          "ChangeRole",
    "RegisterOutlet",    "RemoveOutlet",          "ModifyCeiling",
    "CloseContext",      "ExtendTtl",             "TransferAdmin",
    "CreateChildContext", "SuspendCapability",    "SuspendAccess",
    "RevokeAccess",      "RestoreAccess",         "ModifyPruningPolicy",
    "AddSigner",         "RemoveSigner",          "ModifyThreshold",
    "EstablishOutletInterface", "ResetMember",    "ResolveConflict",
    "PromoteContext",    "RotateContentKeys",     "ReconfigureGovernance",
    "SetEconomicPolicy", "ApproveSpend",          "LockEconomicPolicy",
    "ProposeContextMigration", "CancelContextMigration", "ModifyHardRateLimit"};

inline std::string_view variant_name(const GovernanceAction& a) { return a.variant_name(); }

// Reads an action from JSON text: the text must hold one action and nothing
// else but white space. Errors carry " at line L column C".
record::Result<GovernanceAction> action_from_json(std::string_view text);

// Reads an action from MessagePack; bytes after the value are refused.
record::Result<GovernanceAction> action_from_msgpack(util::ByteView bytes);

// The RFC 8785 canonical JSON of an action, the input of its proposal id; on
// failure the JSON writer's text.
tl::expected<util::Bytes, std::string> to_canonical_json(const GovernanceAction& action);

}  // namespace qor::protocol::context::governance

template <>
struct record::EnumNames<qor::protocol::context::governance::GovernanceAction> {
  static constexpr std::string_view name = "GovernanceAction";
  static constexpr auto names = qor::protocol::context::governance::GOVERNANCE_ACTION_NAMES;
  // A JSON action is a string or an object; any other value is malformed.
  static constexpr bool json_other_kind_is_syntax_error = true;
};
