// Snapshot field codecs: reading the approved-proposal table from MessagePack,
// and the governance freeze's codecs but its JSON reader. A proposal's codecs
// are the heaviest of the snapshot, so the table's writers and its JSON reader
// are compiled apart (snapshot_fields_approved_write.cpp and snapshot_fields_approved_read_json.cpp).
#include "runtime/context/state/snapshot_field_codecs.h"

namespace record {
namespace {

// An array of exactly three elements, each read by `read_elem(i)`.
template <class F>
Status read_triple(msgpack::Reader& r, F&& read_elem) {
  constexpr std::string_view what = "a tuple of size 3";
  auto f = r.peek_family();
  if (!f) return fail(f.error());
  if (*f != msgpack::Family::Array && *f != msgpack::Family::Bin) return fail(type_error_here(r, what));
  auto n = r.enter_array();
  if (!n) return fail(n.error());
  for (std::uint32_t i = 0; i < 3; ++i) {
    if (i >= *n) return fail(invalid_length(*n, what));
    if (auto s = read_elem(i); !s) return s;
  }
  if (*n > 3) return fail(length_mismatch(3));
  r.leave();
  return {};
}

}  // namespace

using qor::runtime::context::state::ApprovedProposal;
using qor::runtime::context::state::ApprovedProposalRecord;
using qor::runtime::context::state::GovernanceFreeze;

Status Codec<ApprovedProposal>::read(msgpack::Reader& r, ApprovedProposal& out) {
  return read_triple(r, [&](std::uint32_t i) -> Status {
    if (i == 0) return Codec<ApprovedProposalRecord>::read(r, out.proposal);
    if (i == 1) return Codec<std::uint64_t>::read(r, out.approval_seq);
    return Codec<std::uint64_t>::read(r, out.approved_at);
  });
}

void Codec<GovernanceFreeze>::write(msgpack::Writer& w, const GovernanceFreeze& v, const WriteOptions& o) {
  w.array_header(3);
  Codec<std::array<std::uint8_t, 32>>::write(w, v.first, o);
  Codec<std::array<std::uint8_t, 32>>::write(w, v.second, o);
  w.uint(v.since);
}

Status Codec<GovernanceFreeze>::read(msgpack::Reader& r, GovernanceFreeze& out) {
  return read_triple(r, [&](std::uint32_t i) -> Status {
    if (i == 0) return Codec<std::array<std::uint8_t, 32>>::read(r, out.first);
    if (i == 1) return Codec<std::array<std::uint8_t, 32>>::read(r, out.second);
    return Codec<std::uint64_t>::read(r, out.since);
  });
}

Json Codec<GovernanceFreeze>::to_json(const GovernanceFreeze& v) {
  return Json::array({Codec<std::array<std::uint8_t, 32>>::to_json(v.first),
                      Codec<std::array<std::uint8_t, 32>>::to_json(v.second), Json(v.since)});
}

}  // namespace record

namespace qor::runtime::context::state {

using S = ContextSnapshot;
namespace fc = protocol::field_codecs;
using ApprovedTable = decltype(S::approved_proposals);
using ApprovedTableCodec = compiled_apart<ApprovedTable, fc::hex_keyed_map_32_codec>;

template record::Status ApprovedTableCodec::read(msgpack::Reader&, ApprovedTable&);

}  // namespace qor::runtime::context::state
