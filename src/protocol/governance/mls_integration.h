#pragma once
// Ties executed membership actions to the context's MLS group: which group
// operation an approved proposal requires, and a log of the epoch transitions
// those executions made. Synchronous; the caller passes every time in.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/governance/governance_error.h"
#include "record/record.h"

namespace qor::protocol::context::governance::mls_integration {

struct AddMember {
  std::string did;
  std::string role;

  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "AddMember";
  static constexpr auto fields() {
    return std::tuple{record::field("did", &AddMember::did), record::field("role", &AddMember::role)};
  }
  bool operator==(const AddMember&) const = default;
};

struct RemoveMember {
  std::string did;
  std::optional<std::string> reason;

  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "RemoveMember";
  static constexpr auto fields() {
    return std::tuple{record::field("did", &RemoveMember::did), record::field("reason", &RemoveMember::reason)};
  }
  bool operator==(const RemoveMember&) const = default;
};

// The group operation a governance action requires.
struct MlsOperation : std::variant<AddMember, RemoveMember> {
  using variant::variant;
};

struct CoordinationRecord {
  std::array<std::uint8_t, 32> proposal_id{};
  std::uint64_t epoch_before = 0;
  std::uint64_t epoch_after = 0;
  MlsOperation operation;
  std::uint64_t coordinated_at = 0;

  static constexpr std::string_view record_name = "CoordinationRecord";
  static constexpr auto fields() {
    return std::tuple{record::field("proposal_id", &CoordinationRecord::proposal_id),
                      record::field("epoch_before", &CoordinationRecord::epoch_before),
                      record::field("epoch_after", &CoordinationRecord::epoch_after),
                      record::field("operation", &CoordinationRecord::operation),
                      record::field("coordinated_at", &CoordinationRecord::coordinated_at)};
  }
  bool operator==(const CoordinationRecord&) const = default;
};

// The status of a proposal, as far as deriving its operation needs it.
struct ProposalStatus {
  enum class Kind : std::uint8_t { Pending, Approved, Rejected, Expired, Cancelled, Invalidated };
  Kind kind = Kind::Pending;
  std::string reason;  // Rejected and Invalidated only

  // Name, and for Rejected and Invalidated the reason: Rejected { reason: "..." }.
  std::string diagnostic() const;
};

enum class AccessScope : std::uint8_t { Read, Write, Both };

// The membership kinds of a governance action that move the MLS group; every
// other kind is Other.
struct AddMemberAction {
  std::string did;
  std::string role;
};
struct RemoveMemberAction {
  std::string did;
  std::optional<std::string> reason;
};
struct RevokeAccessAction {
  std::string did;
  AccessScope access = AccessScope::Both;
};
struct ResetMemberAction {
  std::string did;
  std::string reason;
};
struct OtherAction {};
using MembershipAction =
    std::variant<AddMemberAction, RemoveMemberAction, RevokeAccessAction, ResetMemberAction, OtherAction>;

// The operation an approved proposal's action requires, or none. A proposal
// that is not approved fails with "proposal is not pending (current status: ...)".
tl::expected<std::optional<MlsOperation>, GovernanceError> generate_mls_operations(const ProposalStatus& status,
                                                                                   const MembershipAction& action);

// The log of one context's epoch transitions, in the order recorded. Every
// record moves the epoch strictly forward; nothing else relates records.
class EpochCoordinator {
 public:
  EpochCoordinator() = default;

  // Appends a transition; fails, adding nothing, unless epoch_after > epoch_before.
  tl::expected<void, GovernanceError> record_coordination(const std::array<std::uint8_t, 32>& proposal_id,
                                                          std::uint64_t epoch_before, std::uint64_t epoch_after,
                                                          MlsOperation operation, std::uint64_t coordinated_at);

  // Rebuilds a coordinator from stored records, skipping (with a warning)
  // those that do not move the epoch forward. Never fails.
  static EpochCoordinator from_records(std::vector<CoordinationRecord> records, std::string_view context_id);

  const std::vector<CoordinationRecord>& records() const { return records_; }

 private:
  std::vector<CoordinationRecord> records_;
};

}  // namespace qor::protocol::context::governance::mls_integration

template <>
struct record::EnumNames<qor::protocol::context::governance::mls_integration::MlsOperation> {
  static constexpr std::string_view name = "MlsOperation";
  static constexpr std::array<std::string_view, 2> names{"AddMember", "RemoveMember"};
};
