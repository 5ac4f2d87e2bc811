#pragma once
// One entry of a context's approved-proposal table: the proposal, its
// approval sequence number (the context's next_proposal_seq when the approval
// was recorded) and its approval time in Unix seconds. Written as a
// three-element array in every form and encoding; the proposal inside follows
// the writer's named or positional setting.
#include <cstdint>

#include "protocol/governance/proposal.h"
#include "record/record.h"

namespace qor::runtime::context::state {

using ApprovedProposalRecord = protocol::context::governance::GovernanceProposal;

struct ApprovedProposal {
  ApprovedProposalRecord proposal;
  std::uint64_t approval_seq = 0;
  std::uint64_t approved_at = 0;
  friend bool operator==(const ApprovedProposal&, const ApprovedProposal&) = default;
};

}  // namespace qor::runtime::context::state

template <>
struct record::Codec<qor::runtime::context::state::ApprovedProposal> {
  using T = qor::runtime::context::state::ApprovedProposal;
  // Defined with the approved-proposal table codec (snapshot_fields_approved_*.cpp),
  // so that no includer instantiates the proposal's codecs.
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o);
  static Status read(msgpack::Reader& r, T& out);
  static Json to_json(const T& v);
  static Status read_json(jsonio::Reader& r, T& out);
};
