#pragma once
// The plain records the governance engines, the vote functions and their
// callers share: votes, proposal outcomes, the small enumerations governance
// actions carry, and the engine configuration. Values only: copied deeply,
// stored by the caller, no locks or handles.
//
// Encoding (record/record.h; canonical JSON through jcs::to_vec):
// - records as maps of their field names (named form) or arrays in declared
//   order (positional form), nested records following the writer's form;
// - enumerations by variant name: a variant without fields as its name, one
//   with fields as a one-entry map from its name to its fields (map or array);
// - DIDs and texts as strings, u32/u64 as unsigned integers, 32-byte ids and
//   signatures as arrays of integers (bin under WriteOptions::bytes_as_bin),
//   an absent optional as nil (JSON null).
// Readers check shapes and types only, never values: a DID is any text, a
// threshold of 0 or an empty list reads like any other. They take both forms,
// skip unknown keys, accept a variant by name or index and a fieldless
// variant as a one-entry map to nil. In JSON a value that is neither a string
// nor an object where an enumeration is expected fails with "expected value".
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "bytes/bytes.h"
#include "did/did.h"
#include "did/did_codec.h"
#include "record/record.h"

namespace qor::protocol::context::governance {

// A proposal's 32-byte id; shown as 64 lowercase hexadecimal characters.
using ProposalId = std::array<std::uint8_t, 32>;
std::string proposal_id_hex(const ProposalId& id);

enum class VoteType : std::uint8_t { Approve, Reject };

// Which access a revocation takes away (or a restoration gives back).
enum class AccessScope : std::uint8_t { Read, Write, Both };

// ---- RejectionReason ----
namespace rejection_reason {
struct AdminRejected : record::Unit {};
struct MajorityRejected : record::Unit {};
struct UnanimityBroken {
  did::DID rejector;  // the voter of the first recorded rejection
  bool operator==(const UnanimityBroken&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "UnanimityBroken";
  static constexpr auto fields() { return std::tuple{record::field("rejector", &UnanimityBroken::rejector)}; }
};
struct ApprovalImpossible : record::Unit {};
struct InsufficientParticipation : record::Unit {};
}  // namespace rejection_reason

// Why a proposal was rejected. Defaults to AdminRejected.
struct RejectionReason
    : std::variant<rejection_reason::AdminRejected, rejection_reason::MajorityRejected,
                   rejection_reason::UnanimityBroken, rejection_reason::ApprovalImpossible,
                   rejection_reason::InsufficientParticipation> {
  using variant::variant;
  using AdminRejected = rejection_reason::AdminRejected;
  using MajorityRejected = rejection_reason::MajorityRejected;
  using UnanimityBroken = rejection_reason::UnanimityBroken;
  using ApprovalImpossible = rejection_reason::ApprovalImpossible;
  using InsufficientParticipation = rejection_reason::InsufficientParticipation;
};

// ---- ProposalStatus ----
namespace proposal_status {
struct Pending : record::Unit {};
struct Approved : record::Unit {};
struct Rejected {
  RejectionReason reason;
  bool operator==(const Rejected&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "Rejected";
  static constexpr auto fields() { return std::tuple{record::field("reason", &Rejected::reason)}; }
};
struct Expired : record::Unit {};
struct Cancelled : record::Unit {};
struct Invalidated {
  std::string reason;
  bool operator==(const Invalidated&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "Invalidated";
  static constexpr auto fields() { return std::tuple{record::field("reason", &Invalidated::reason)}; }
};
}  // namespace proposal_status

// Where a proposal stands. Defaults to Pending; every other status is final.
struct ProposalStatus
    : std::variant<proposal_status::Pending, proposal_status::Approved, proposal_status::Rejected,
                   proposal_status::Expired, proposal_status::Cancelled, proposal_status::Invalidated> {
  using variant::variant;
  using Pending = proposal_status::Pending;
  using Approved = proposal_status::Approved;
  using Rejected = proposal_status::Rejected;
  using Expired = proposal_status::Expired;
  using Cancelled = proposal_status::Cancelled;
  using Invalidated = proposal_status::Invalidated;

  bool is_pending() const { return std::holds_alternative<Pending>(*this); }
};

// Debug texts, as the NotPending error shows a status:
//   Approved
//   Rejected { reason: MajorityRejected }
//   Rejected { reason: UnanimityBroken { rejector: DID("did:dht:...") } }
//   Invalidated { reason: "text with \"quotes\" escaped" }
std::string debug_text(const RejectionReason& reason);
std::string debug_text(const ProposalStatus& status);

// ---- SignedVote ----
// One voter's signed decision. The signature is 64 bytes as produced; a stored
// vote may carry any length and is refused only when verified.
struct SignedVote {
  did::DID voter_did;
  VoteType vote = VoteType::Approve;
  std::uint64_t timestamp = 0;  // seconds since the Unix epoch; signed with the vote
  util::Bytes signature;

  bool operator==(const SignedVote&) const = default;
  static constexpr std::string_view record_name = "SignedVote";
  static constexpr auto fields() {
    return std::tuple{record::field("voter_did", &SignedVote::voter_did), record::field("vote", &SignedVote::vote),
                      record::field("timestamp", &SignedVote::timestamp),
                      record::field("signature", &SignedVote::signature)};
  }
};

// ---- ConflictResolution ----
namespace conflict_resolution {
struct AcceptProposal {
  ProposalId winner_id{};
  bool operator==(const AcceptProposal&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "AcceptProposal";
  static constexpr auto fields() { return std::tuple{record::field("winner_id", &AcceptProposal::winner_id)}; }
};
struct InvalidateBoth : record::Unit {};
}  // namespace conflict_resolution

// How a ResolveConflict action settles two conflicting proposals.
struct ConflictResolution : std::variant<conflict_resolution::AcceptProposal, conflict_resolution::InvalidateBoth> {
  using variant::variant;
  using AcceptProposal = conflict_resolution::AcceptProposal;
  using InvalidateBoth = conflict_resolution::InvalidateBoth;
};

// ---- DeadlockJustification ----
// The evidence attached to a reconfiguration proposed because voting is stuck.
struct DeadlockJustification {
  std::vector<did::DID> unavailable_dids;
  std::vector<std::pair<did::DID, std::uint32_t>> missed_windows;  // voter, windows missed
  std::uint64_t detected_at = 0;                                    // carried, never interpreted

  bool operator==(const DeadlockJustification&) const = default;
  static constexpr std::string_view record_name = "DeadlockJustification";
  static constexpr auto fields() {
    return std::tuple{record::field("unavailable_dids", &DeadlockJustification::unavailable_dids),
                      record::field("missed_windows", &DeadlockJustification::missed_windows),
                      record::field("detected_at", &DeadlockJustification::detected_at)};
  }
};

// ---- GovernanceReconfigAction ----
namespace reconfig_action {
struct RemoveInactiveSigner {
  did::DID did;
  bool operator==(const RemoveInactiveSigner&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "RemoveInactiveSigner";
  static constexpr auto fields() { return std::tuple{record::field("did", &RemoveInactiveSigner::did)}; }
};
struct ReduceThreshold {
  std::uint32_t new_threshold = 0;
  bool operator==(const ReduceThreshold&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "ReduceThreshold";
  static constexpr auto fields() { return std::tuple{record::field("new_threshold", &ReduceThreshold::new_threshold)}; }
};
}  // namespace reconfig_action

// One step of a governance reconfiguration.
struct GovernanceReconfigAction
    : std::variant<reconfig_action::RemoveInactiveSigner, reconfig_action::ReduceThreshold> {
  using variant::variant;
  using RemoveInactiveSigner = reconfig_action::RemoveInactiveSigner;
  using ReduceThreshold = reconfig_action::ReduceThreshold;
};

// ---- GovernanceModelConfig ----
namespace model_config {
struct SingleAdmin {
  did::DID admin_did;
  bool operator==(const SingleAdmin&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "SingleAdmin";
  static constexpr auto fields() { return std::tuple{record::field("admin_did", &SingleAdmin::admin_did)}; }
};
struct Threshold {
  std::vector<did::DID> signers;
  std::uint32_t threshold = 0;
  std::uint64_t voting_window_secs = 0;
  bool operator==(const Threshold&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "Threshold";
  static constexpr auto fields() {
    return std::tuple{record::field("signers", &Threshold::signers), record::field("threshold", &Threshold::threshold),
                      record::field("voting_window_secs", &Threshold::voting_window_secs)};
  }
};
struct Majority {
  std::uint64_t voting_window_secs = 0;
  std::uint32_t min_participation_bps = 0;  // basis points, 10000 = every voter
  bool operator==(const Majority&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "Majority";
  static constexpr auto fields() {
    return std::tuple{record::field("voting_window_secs", &Majority::voting_window_secs),
                      record::field("min_participation_bps", &Majority::min_participation_bps)};
  }
};
struct Unanimity {
  std::uint64_t voting_window_secs = 0;
  bool operator==(const Unanimity&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "Unanimity";
  static constexpr auto fields() { return std::tuple{record::field("voting_window_secs", &Unanimity::voting_window_secs)}; }
};
}  // namespace model_config

// The configuration an engine reports. The record holds any values; the
// engine constructors decide which they accept.
struct GovernanceModelConfig : std::variant<model_config::SingleAdmin, model_config::Threshold,
                                            model_config::Majority, model_config::Unanimity> {
  using variant::variant;
  using SingleAdmin = model_config::SingleAdmin;
  using Threshold = model_config::Threshold;
  using Majority = model_config::Majority;
  using Unanimity = model_config::Unanimity;
};

}  // namespace qor::protocol::context::governance

namespace record {

template <>
struct EnumNames<qor::protocol::context::governance::VoteType> {
  using E = qor::protocol::context::governance::VoteType;
  static constexpr std::string_view name = "VoteType";
  static constexpr std::array<std::pair<std::string_view, E>, 2> variants{{{"Approve", E::Approve}, {"Reject", E::Reject}}};
  static constexpr bool json_other_kind_is_syntax_error = true;
};

template <>
struct EnumNames<qor::protocol::context::governance::AccessScope> {
  using E = qor::protocol::context::governance::AccessScope;
  static constexpr std::string_view name = "AccessScope";
  static constexpr std::array<std::pair<std::string_view, E>, 3> variants{
      {{"Read", E::Read}, {"Write", E::Write}, {"Both", E::Both}}};
  static constexpr bool json_other_kind_is_syntax_error = true;
};

template <>
struct EnumNames<qor::protocol::context::governance::RejectionReason> {
  static constexpr std::string_view name = "RejectionReason";
  static constexpr std::array<std::string_view, 5> names{"AdminRejected", "MajorityRejected", "UnanimityBroken",
                                                         "ApprovalImpossible", "InsufficientParticipation"};
  static constexpr bool json_other_kind_is_syntax_error = true;
};

template <>
struct EnumNames<qor::protocol::context::governance::ProposalStatus> {
  static constexpr std::string_view name = "ProposalStatus";
  static constexpr std::array<std::string_view, 6> names{"Pending",  "Approved",  "Rejected",
                                                         "Expired",  "Cancelled", "Invalidated"};
  static constexpr bool json_other_kind_is_syntax_error = true;
};

template <>
struct EnumNames<qor::protocol::context::governance::ConflictResolution> {
  static constexpr std::string_view name = "ConflictResolution";
  static constexpr std::array<std::string_view, 2> names{"AcceptProposal", "InvalidateBoth"};
  static constexpr bool json_other_kind_is_syntax_error = true;
};

template <>
struct EnumNames<qor::protocol::context::governance::GovernanceReconfigAction> {
  static constexpr std::string_view name = "GovernanceReconfigAction";
  static constexpr std::array<std::string_view, 2> names{"RemoveInactiveSigner", "ReduceThreshold"};
  static constexpr bool json_other_kind_is_syntax_error = true;
};

template <>
struct EnumNames<qor::protocol::context::governance::GovernanceModelConfig> {
  static constexpr std::string_view name = "GovernanceModelConfig";
  static constexpr std::array<std::string_view, 4> names{"SingleAdmin", "Threshold", "Majority", "Unanimity"};
  static constexpr bool json_other_kind_is_syntax_error = true;
};

}  // namespace record

namespace qor::protocol::context::governance {

// Variant names ("Approve", "Both", "Rejected", ...), also the display form.
inline std::string_view variant_name(VoteType v) { return record::variant_name(v); }
inline std::string_view variant_name(AccessScope v) { return record::variant_name(v); }
inline std::string_view variant_name(const RejectionReason& v) { return record::variant_name(v); }
inline std::string_view variant_name(const ProposalStatus& v) { return record::variant_name(v); }
inline std::string_view variant_name(const ConflictResolution& v) { return record::variant_name(v); }
inline std::string_view variant_name(const GovernanceReconfigAction& v) { return record::variant_name(v); }
inline std::string_view variant_name(const GovernanceModelConfig& v) { return record::variant_name(v); }

}  // namespace qor::protocol::context::governance
