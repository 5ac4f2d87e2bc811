#pragma once
// MLS commits whose broadcast failed. The local group has already moved to
// the commit's epoch, so the commit must reach the other members: it waits in
// a bounded queue for retries (PendingCommit), and a commit that cannot be
// delivered at all is recorded as a fault (CommitFaultMarker) that blocks
// sending, governance execution and leaving until it is acknowledged.
//
// Both records travel inside the context snapshot, as maps keyed by field
// name (readers also take the positional array form).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "bytes/bytes.h"
#include "record/bin_bytes.h"
#include "record/record.h"

namespace qor::runtime::context::state {

namespace commit_operation {

struct AddMember {
  std::string target_did;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "AddMember";
  static constexpr auto fields() { return std::tuple{record::field("target_did", &AddMember::target_did)}; }
  friend bool operator==(const AddMember&, const AddMember&) = default;
};

struct RemoveMember {
  std::string target_did;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "RemoveMember";
  static constexpr auto fields() { return std::tuple{record::field("target_did", &RemoveMember::target_did)}; }
  friend bool operator==(const RemoveMember&, const RemoveMember&) = default;
};

struct RotateContentKeys {
  std::optional<std::string> reason;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "RotateContentKeys";
  static constexpr auto fields() { return std::tuple{record::field("reason", &RotateContentKeys::reason)}; }
  friend bool operator==(const RotateContentKeys&, const RotateContentKeys&) = default;
};

// One of the two commits of a member reset: the removal (is_remove) or the re-adding.
struct ResetMember {
  std::string target_did;
  bool is_remove = false;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "ResetMember";
  static constexpr auto fields() {
    return std::tuple{record::field("target_did", &ResetMember::target_did),
                      record::field("is_remove", &ResetMember::is_remove)};
  }
  friend bool operator==(const ResetMember&, const ResetMember&) = default;
};

struct LeaveContext {
  std::string member_did;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "LeaveContext";
  static constexpr auto fields() { return std::tuple{record::field("member_did", &LeaveContext::member_did)}; }
  friend bool operator==(const LeaveContext&, const LeaveContext&) = default;
};

struct RecoveryAdvanceEpoch : record::Unit {};

}  // namespace commit_operation

// What a commit does. Written by variant name: RecoveryAdvanceEpoch as the bare
// name, every other variant as a one-entry map from its name to its fields.
struct CommitOperation
    : std::variant<commit_operation::AddMember, commit_operation::RemoveMember, commit_operation::RotateContentKeys,
                   commit_operation::ResetMember, commit_operation::LeaveContext,
                   commit_operation::RecoveryAdvanceEpoch> {
  using variant::variant;
  friend bool operator==(const CommitOperation&, const CommitOperation&) = default;
};

// The short name by which events, logs and the commit-fault error name the
// operation: the variant's name, ResetMember as "ResetMemberRemove" or
// "ResetMemberAdd".
std::string label(const CommitOperation& op);

}  // namespace qor::runtime::context::state

template <>
struct record::EnumNames<qor::runtime::context::state::CommitOperation> {
  static constexpr std::string_view name = "CommitOperation";
  static constexpr std::array<std::string_view, 6> names{"AddMember",    "RemoveMember", "RotateContentKeys",
                                                         "ResetMember",  "LeaveContext", "RecoveryAdvanceEpoch"};
};

namespace qor::runtime::context::state {

struct PendingCommit {
  util::Bytes commit_bytes;                   // exactly as handed to the transport; a retry resends these
  std::array<std::uint8_t, 32> routing_id{};  // the context's routing id
  CommitOperation operation;
  std::uint64_t first_attempt_at = 0;  // Unix seconds of the first, failed attempt
  std::uint32_t retry_count = 0;       // failed attempts so far, the first included
  std::optional<std::string> last_error;
  std::uint64_t next_attempt_at = 0;  // no retry before this time
  friend bool operator==(const PendingCommit&, const PendingCommit&) = default;

  static constexpr std::string_view record_name = "PendingCommit";
  static constexpr auto fields() {
    using P = PendingCommit;
    return std::tuple{record::field("commit_bytes", &P::commit_bytes, record::BinBytesCodec{}),
                      record::field("routing_id", &P::routing_id),
                      record::field("operation", &P::operation),
                      record::field("first_attempt_at", &P::first_attempt_at),
                      record::field("retry_count", &P::retry_count),
                      record::field("last_error", &P::last_error),
                      record::field("next_attempt_at", &P::next_attempt_at)};
  }
};

struct CommitFaultMarker {
  CommitOperation operation;
  std::string reason;
  std::uint64_t failed_at = 0;
  std::uint32_t retry_count = 0;
  friend bool operator==(const CommitFaultMarker&, const CommitFaultMarker&) = default;

  static constexpr std::string_view record_name = "CommitFaultMarker";
  static constexpr auto fields() {
    using M = CommitFaultMarker;
    return std::tuple{record::field("operation", &M::operation), record::field("reason", &M::reason),
                      record::field("failed_at", &M::failed_at), record::field("retry_count", &M::retry_count)};
  }
};

}  // namespace qor::runtime::context::state
