#include "record/bin_bytes.h"

#include <algorithm>

namespace record {

Status read_flexible_bytes(msgpack::Reader& r, util::Bytes& out, unsigned accept, std::string_view expecting) {
  constexpr std::size_t RESERVE_AHEAD = 4096;
  auto f = r.peek_family();
  if (!f) return fail(f.error());
  auto takes = [&](Accept a) { return (accept & static_cast<unsigned>(a)) != 0; };
  if (*f == msgpack::Family::Bin && takes(Accept::Bin)) {
    auto b = r.read_bin();
    if (!b) return fail(b.error());
    out.assign(b->begin(), b->end());
    return {};
  }
  if (*f == msgpack::Family::Str && takes(Accept::Str)) {
    auto s = r.read_str_bytes();
    if (!s) return fail(s.error());
    out.assign(s->begin(), s->end());
    return {};
  }
  if (*f == msgpack::Family::Array && takes(Accept::Array)) {
    auto n = r.enter_array();
    if (!n) return fail(n.error());
    out.clear();
    out.reserve(std::min<std::size_t>(*n, RESERVE_AHEAD));
    for (std::uint32_t i = 0; i < *n; ++i) {
      std::uint8_t b = 0;
      if (auto s = Codec<std::uint8_t>::read(r, b); !s) return s;
      out.push_back(b);
    }
    r.leave();
    return {};
  }
  return fail(type_error_here(r, expecting));
}

Status BinBytesCodec::read(msgpack::Reader& r, util::Bytes& out) {
  auto family = r.peek_family();
  if (!family) return fail(family.error());
  if (*family == msgpack::Family::Bin) {
    auto b = r.read_bin();
    if (!b) return fail(b.error());
    out.assign(b->begin(), b->end());
    return {};
  }
  if (*family == msgpack::Family::Str) {
    auto s = r.read_str();
    if (!s) return fail(s.error());
    out = util::to_bytes(*s);
    return {};
  }
  return Codec<util::Bytes>::read(r, out);
}

Status BinBytesCodec::read_json(jsonio::Reader& r, util::Bytes& out) {
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind == jsonio::Kind::String) {
    auto s = r.read_string();
    if (!s) return fail(s.error());
    out = util::to_bytes(*s);
    return {};
  }
  return Codec<util::Bytes>::read_json(r, out);
}

}  // namespace record
