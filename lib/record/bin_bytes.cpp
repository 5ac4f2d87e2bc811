#include "record/bin_bytes.h"

namespace record {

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
