#include "protocol/governance/mls_integration.h"

#include <utility>

#include "bytes/quote.h"
#include "common/log.h"

namespace qor::protocol::context::governance::mls_integration {

namespace {

constexpr std::string_view LOG_TARGET = "qor_protocol::context::governance::mls_integration";

std::string_view kind_name(ProposalStatus::Kind k) {
  switch (k) {
    case ProposalStatus::Kind::Pending: return "Pending";
    case ProposalStatus::Kind::Approved: return "Approved";
    case ProposalStatus::Kind::Rejected: return "Rejected";
    case ProposalStatus::Kind::Expired: return "Expired";
    case ProposalStatus::Kind::Cancelled: return "Cancelled";
    case ProposalStatus::Kind::Invalidated: return "Invalidated";
  }
  return "";
}

}  // namespace

std::string ProposalStatus::diagnostic() const {
  std::string out(kind_name(kind));
  if (kind == Kind::Rejected || kind == Kind::Invalidated) out += " { reason: " + util::debug_quoted(reason) + " }";
  return out;
}

tl::expected<std::optional<MlsOperation>, GovernanceError> generate_mls_operations(const ProposalStatus& status,
                                                                                   const MembershipAction& action) {
  if (status.kind != ProposalStatus::Kind::Approved) {
    return tl::unexpected(GovernanceError{GovernanceErrorKind::NotPending, status.diagnostic(), {}});
  }
  struct Visitor {
    std::optional<MlsOperation> operator()(const AddMemberAction& a) const { return AddMember{a.did, a.role}; }
    std::optional<MlsOperation> operator()(const RemoveMemberAction& a) const {
      return RemoveMember{a.did, a.reason};
    }
    std::optional<MlsOperation> operator()(const RevokeAccessAction& a) const {
      return RemoveMember{a.did, std::string("access revoked")};
    }
    std::optional<MlsOperation> operator()(const ResetMemberAction& a) const {
      return RemoveMember{a.did, a.reason};
    }
    std::optional<MlsOperation> operator()(const OtherAction&) const { return std::nullopt; }
  };
  return std::visit(Visitor{}, action);
}

tl::expected<void, GovernanceError> EpochCoordinator::record_coordination(
    const std::array<std::uint8_t, 32>& proposal_id, std::uint64_t epoch_before, std::uint64_t epoch_after,
    MlsOperation operation, std::uint64_t coordinated_at) {
  if (epoch_after <= epoch_before) {
    return tl::unexpected(GovernanceError{GovernanceErrorKind::InvalidConfig,
                                          "epoch_after must be greater than epoch_before after MLS commit", {}});
  }
  records_.push_back(CoordinationRecord{proposal_id, epoch_before, epoch_after, std::move(operation), coordinated_at});
  return {};
}

EpochCoordinator EpochCoordinator::from_records(std::vector<CoordinationRecord> records,
                                                std::string_view context_id) {
  EpochCoordinator c;
  c.records_.reserve(records.size());
  for (auto& r : records) {
    const auto before = r.epoch_before;
    const auto after = r.epoch_after;
    auto s = c.record_coordination(r.proposal_id, before, after, std::move(r.operation), r.coordinated_at);
    if (!s) {
      log::warn(LOG_TARGET, "skipping coordination record with invalid epoch ordering during restore",
                {log::Field("context_id", context_id), log::Field("epoch_before", before),
                 log::Field("epoch_after", after), log::Field("error", s.error().message())});
    }
  }
  return c;
}

}  // namespace qor::protocol::context::governance::mls_integration
