#include "protocol/field_codecs/field_codecs.h"

#include "msgpack/utf8.h"

namespace qor::protocol::field_codecs {

record::Status read_flexible_bytes(msgpack::Reader& r, util::Bytes& out, unsigned accept,
                                   std::optional<std::size_t> bound, std::string_view expecting) {
  auto fam = r.peek_family();
  if (!fam) return record::fail(fam.error());
  auto too_long = [&](const char* how, std::size_t n) {
    return record::fail(record::custom("binary field exceeds " + std::to_string(*bound) + " byte limit (" + how + " " +
                                       std::to_string(n) + " bytes)"));
  };
  if (*fam == msgpack::Family::Bin && (accept & static_cast<unsigned>(Accept::Bin))) {
    auto b = r.read_bin();
    if (!b) return record::fail(b.error());
    if (bound && b->size() > *bound) return too_long("got", b->size());
    out.assign(b->begin(), b->end());
    return {};
  }
  if (*fam == msgpack::Family::Str && (accept & static_cast<unsigned>(Accept::Str))) {
    auto s = r.read_str_bytes();
    if (!s) return record::fail(s.error());
    if (bound && s->size() > *bound) return too_long("got", s->size());
    out.assign(s->begin(), s->end());
    return {};
  }
  if (*fam == msgpack::Family::Array && (accept & static_cast<unsigned>(Accept::Array))) {
    auto n = r.enter_array();
    if (!n) return record::fail(n.error());
    if (bound && *n > *bound) return too_long("declared", *n);
    out.clear();
    out.reserve(r.reserve_hint(*n));
    for (std::uint32_t i = 0; i < *n; ++i) {
      std::uint8_t b = 0;
      if (auto s = record::Codec<std::uint8_t>::read(r, b); !s) return s;
      out.push_back(b);
    }
    r.leave();
    return {};
  }
  return record::fail(record::type_error_here(r, expecting));
}

record::Status check_string_bound(const std::string& s) {
  if (s.size() > STRING_LIMIT)
    return record::fail(record::custom("string field exceeds " + std::to_string(STRING_LIMIT) +
                                       " byte limit (got " + std::to_string(s.size()) + " bytes)"));
  return {};
}

record::Status BoundedStringCodec::read(msgpack::Reader& r, std::string& out) {
  auto fam = r.peek_family();
  if (!fam) return record::fail(fam.error());
  if (*fam != msgpack::Family::Str && *fam != msgpack::Family::Bin)
    return record::fail(record::type_error_here(r, "a string up to " + std::to_string(STRING_LIMIT) + " bytes"));
  if (auto s = record::Codec<std::string>::read(r, out); !s) return s;
  return check_string_bound(out);
}

record::Status BoundedStringOptCodec::read(msgpack::Reader& r, std::optional<std::string>& out) {
  if (r.peek() == msgpack::marker::NIL) {
    out.reset();
    return r.read_nil();
  }
  std::string s;
  if (auto st = BoundedStringCodec::read(r, s); !st) return st;
  out = std::move(s);
  return {};
}

record::Status SigningKeyIdCodec::read(msgpack::Reader& r, did::SigningKeyId& out) {
  std::string text;
  if (auto s = record::Codec<std::string>::read(r, text); !s) return s;
  auto id = did::parse_signing_key_id(text);
  if (!id) return record::fail(record::custom(id.error()));
  out = *id;
  return {};
}

}  // namespace qor::protocol::field_codecs
