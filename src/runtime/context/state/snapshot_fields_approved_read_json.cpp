// Snapshot field codecs: reading the approved-proposal table, an approved
// proposal and a governance freeze from JSON.
#include "runtime/context/state/snapshot_field_codecs.h"

namespace record {
namespace {

// A JSON array of exactly three elements, each read by `read_elem(i)`.
template <class F>
Status read_triple_json(jsonio::Reader& r, F&& read_elem) {
  constexpr std::string_view what = "a tuple of size 3";
  auto k = r.peek();
  if (!k) return fail(k.error());
  if (*k != jsonio::Kind::Array) return fail(json_type_error(r, what));
  if (auto s = r.begin_array(); !s) return s;
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto more = r.next_element();
    if (!more) return fail(more.error());
    if (!*more) return fail(invalid_length(i, what));
    if (auto s = read_elem(i); !s) return s;
  }
  return r.end_sequence();
}

}  // namespace

using qor::runtime::context::state::ApprovedProposal;
using qor::runtime::context::state::ApprovedProposalRecord;
using qor::runtime::context::state::GovernanceFreeze;

Status Codec<ApprovedProposal>::read_json(jsonio::Reader& r, ApprovedProposal& out) {
  return read_triple_json(r, [&](std::uint32_t i) -> Status {
    if (i == 0) return Codec<ApprovedProposalRecord>::read_json(r, out.proposal);
    if (i == 1) return Codec<std::uint64_t>::read_json(r, out.approval_seq);
    return Codec<std::uint64_t>::read_json(r, out.approved_at);
  });
}

Status Codec<GovernanceFreeze>::read_json(jsonio::Reader& r, GovernanceFreeze& out) {
  return read_triple_json(r, [&](std::uint32_t i) -> Status {
    if (i == 0) return Codec<std::array<std::uint8_t, 32>>::read_json(r, out.first);
    if (i == 1) return Codec<std::array<std::uint8_t, 32>>::read_json(r, out.second);
    return Codec<std::uint64_t>::read_json(r, out.since);
  });
}

}  // namespace record

namespace qor::runtime::context::state {

using S = ContextSnapshot;
namespace fc = protocol::field_codecs;
using ApprovedTable = decltype(S::approved_proposals);
using ApprovedTableCodec = compiled_apart<ApprovedTable, fc::hex_keyed_map_32_codec>;

template record::Status ApprovedTableCodec::read_json(jsonio::Reader&, ApprovedTable&);

}  // namespace qor::runtime::context::state
