#include "runtime/context/state/snapshot.h"

#include "jcs/jcs.h"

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

Status Codec<ApprovedProposal>::read_json(jsonio::Reader& r, ApprovedProposal&) {
  return fail(json_type_error(r, "a tuple of size 3"));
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

Status Codec<GovernanceFreeze>::read_json(jsonio::Reader& r, GovernanceFreeze&) {
  return fail(json_type_error(r, "a tuple of size 3"));
}

}  // namespace record

namespace qor::runtime::context::state {

namespace {
constexpr std::uint32_t REQUIRED_POSITIONS[] = {0, 2, 3, 4, 5, 7};
constexpr std::uint32_t MIN_POSITIONAL = 8;
}  // namespace

record::Result<util::Bytes> encode_snapshot(const ContextSnapshot& s, const record::WriteOptions& options) {
  return record::to_msgpack(s, options);
}

record::Result<ContextSnapshot> decode_snapshot(util::ByteView bytes) {
  msgpack::Reader r(bytes, msgpack::Reader::DEFAULT_DEPTH);
  // A short positional form is refused naming the first required position it
  // lacks, rather than its own length.
  if (auto f = r.peek_family(); f && *f == msgpack::Family::Array) {
    msgpack::Reader probe = r;
    auto n = probe.enter_array();
    if (n && *n < MIN_POSITIONAL) {
      std::uint32_t missing = MIN_POSITIONAL - 1;
      for (auto p : REQUIRED_POSITIONS) {
        if (p >= *n) {
          missing = p;
          break;
        }
      }
      return record::fail(record::invalid_length(missing, record::struct_len_expecting("ContextSnapshot", 54)));
    }
  }
  ContextSnapshot out;
  if (auto s = record::read_msgpack(r, out); !s) return record::fail(s.error());
  return out;
}

tl::expected<util::Bytes, std::string> canonical_snapshot_json(const ContextSnapshot& s) { return jcs::to_vec(s); }

}  // namespace qor::runtime::context::state
