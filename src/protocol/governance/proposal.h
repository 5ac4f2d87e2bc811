#pragma once
// A governance proposal: the proposed action with everything the engines
// know of it (status, the signed votes in the order accepted, its times). A
// value: copying it copies its action and both vote lists.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "did/did.h"
#include "did/did_codec.h"
#include "protocol/governance/action.h"
#include "protocol/governance/records.h"
#include "record/record.h"

namespace qor::protocol::context::governance {

struct GovernanceProposal {
  ProposalId proposal_id{};  // from context, proposer, canonical action and creation time; never changes
  std::string context_id;    // the context's identifier text at creation
  did::DID proposer_did;
  GovernanceAction action;
  ProposalStatus status;
  std::uint64_t created_at = 0;       // seconds since the Unix epoch
  std::uint64_t voting_deadline = 0;  // end of the voting window, seconds
  std::vector<SignedVote> approvals;   // in the order accepted
  std::vector<SignedVote> rejections;  // in the order accepted
  std::optional<std::uint64_t> created_at_epoch;  // MLS epoch at creation, when the caller gave one

  static constexpr std::string_view record_name = "GovernanceProposal";
  static constexpr auto fields() {
    using P = GovernanceProposal;
    return std::tuple{record::field("proposal_id", &P::proposal_id),
                      record::field("context_id", &P::context_id),
                      record::field("proposer_did", &P::proposer_did),
                      record::field("action", &P::action),
                      record::field("status", &P::status),
                      record::field("created_at", &P::created_at),
                      record::field("voting_deadline", &P::voting_deadline),
                      record::field("approvals", &P::approvals),
                      record::field("rejections", &P::rejections),
                      record::field("created_at_epoch", &P::created_at_epoch)};
  }
  bool operator==(const GovernanceProposal&) const = default;
};

}  // namespace qor::protocol::context::governance
