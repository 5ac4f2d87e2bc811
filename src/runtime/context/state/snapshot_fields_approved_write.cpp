// Snapshot field codecs: writing the approved-proposal table and an approved
// proposal (reading them is in snapshot_fields_approved_read.cpp).
#include "runtime/context/state/snapshot_field_codecs.h"

namespace record {

using qor::runtime::context::state::ApprovedProposal;
using qor::runtime::context::state::ApprovedProposalRecord;

void Codec<ApprovedProposal>::write(msgpack::Writer& w, const ApprovedProposal& v, const WriteOptions& o) {
  w.array_header(3);
  Codec<ApprovedProposalRecord>::write(w, v.proposal, o);
  w.uint(v.approval_seq);
  w.uint(v.approved_at);
}

Json Codec<ApprovedProposal>::to_json(const ApprovedProposal& v) {
  return Json::array({Codec<ApprovedProposalRecord>::to_json(v.proposal), Json(v.approval_seq), Json(v.approved_at)});
}

}  // namespace record

namespace qor::runtime::context::state {

using S = ContextSnapshot;
namespace fc = protocol::field_codecs;
using ApprovedTable = decltype(S::approved_proposals);
using ApprovedTableCodec = compiled_apart<ApprovedTable, fc::hex_keyed_map_32_codec>;

template void ApprovedTableCodec::write(msgpack::Writer&, const ApprovedTable&, const record::WriteOptions&);
template record::Json ApprovedTableCodec::to_json(const ApprovedTable&);

}  // namespace qor::runtime::context::state
