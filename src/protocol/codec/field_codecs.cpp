#include "protocol/codec/field_codecs.h"

#include "bytes/utf8.h"

namespace qor::protocol::field_codecs {

namespace {

record::Error bytes_over_limit_got(std::size_t n) {
  return record::custom("binary field exceeds " + std::to_string(MAX_BOUNDED_BYTES) + " byte limit (got " +
                        std::to_string(n) + " bytes)");
}
record::Error bytes_over_limit_declared(std::size_t n) {
  return record::custom("binary field exceeds " + std::to_string(MAX_BOUNDED_BYTES) +
                        " byte limit (declared " + std::to_string(n) + " bytes)");
}
record::Error bytes_over_limit() {
  return record::custom("binary field exceeds " + std::to_string(MAX_BOUNDED_BYTES) + " byte limit");
}
record::Error string_over_limit(std::size_t n) {
  return record::custom("string field exceeds " + std::to_string(MAX_BOUNDED_STRING_BYTES) +
                        " byte limit (got " + std::to_string(n) + " bytes)");
}

util::Bytes view_bytes(std::string_view s) { return util::Bytes(s.begin(), s.end()); }

}  // namespace

record::Status read_exact_byte_array(msgpack::Reader& r, std::uint8_t* out, std::size_t n) {
  const std::string expecting = "an array of length " + std::to_string(n);
  auto f = r.peek_family();
  if (!f) return record::fail(f.error());
  if (*f == msgpack::Family::Bin) {
    auto b = r.read_bin();
    if (!b) return record::fail(b.error());
    if (b->size() != n) return record::fail(record::invalid_length(b->size(), expecting));
    std::copy(b->begin(), b->end(), out);
    return {};
  }
  if (*f != msgpack::Family::Array) return record::fail(record::type_error_here(r, expecting));
  auto count = r.enter_array();
  if (!count) return record::fail(count.error());
  if (*count < n) return record::fail(record::invalid_length(*count, expecting));
  if (*count > n) return record::fail(record::length_mismatch(n));
  for (std::size_t i = 0; i < n; ++i) {
    if (auto s = record::Codec<std::uint8_t>::read(r, out[i]); !s) return s;
  }
  r.leave();
  return {};
}

namespace detail {

record::Error width_error(std::size_t width, std::string_view what, std::size_t got) {
  return record::custom("expected " + std::to_string(width) + "-byte " + std::string(what) + ", got " +
                        std::to_string(got) + " bytes");
}

record::Json bytes_json(util::ByteView v) {
  record::Json a = record::Json::array();
  for (auto b : v) a.push_back(b);
  return a;
}

record::Status read_byte_string(msgpack::Reader& r, util::Bytes& out) {
  return read_flexible_bytes(r, out, ANY_BYTES, "byte array");
}

record::Status read_byte_string_json(jsonio::Reader& r, util::Bytes& out) {
  auto k = r.peek();
  if (!k) return record::fail(k.error());
  if (*k == jsonio::Kind::String) {
    auto s = r.read_string();
    if (!s) return record::fail(s.error());
    out = view_bytes(*s);
    return {};
  }
  if (*k == jsonio::Kind::Array) {
    out.clear();
    return record::read_json_sequence<std::uint8_t>(r, "byte array", [&](std::uint8_t b) { out.push_back(b); });
  }
  return record::fail(record::json_type_error(r, "byte array"));
}

}  // namespace detail

// ---- bounded bytes ----

void bounded_bytes_codec::write(msgpack::Writer& w, const util::Bytes& v, const record::WriteOptions&) {
  if (v.size() > MAX_BOUNDED_BYTES) return w.fail(bytes_over_limit_got(v.size()));
  w.bin(v);
}

record::Json bounded_bytes_codec::to_json(const util::Bytes& v) {
  if (v.size() > MAX_BOUNDED_BYTES) throw record::WriteError(bytes_over_limit_got(v.size()).message);
  return detail::bytes_json(v);
}

record::Status bounded_bytes_codec::read(msgpack::Reader& r, util::Bytes& out) {
  auto f = r.peek_family();
  if (!f) return record::fail(f.error());
  switch (*f) {
    case msgpack::Family::Bin: {
      auto b = r.read_bin();
      if (!b) return record::fail(b.error());
      if (b->size() > MAX_BOUNDED_BYTES) return record::fail(bytes_over_limit_got(b->size()));
      out.assign(b->begin(), b->end());
      return {};
    }
    case msgpack::Family::Str: {
      auto probe = r;  // a str that is text is refused; one that is not is bytes
      auto s = probe.read_str_bytes();
      if (!s) return record::fail(s.error());
      if (util::is_utf8(*s)) return record::fail(record::type_error_here(r, BoundedBytesVisitor::expecting()));
      r = probe;
      if (s->size() > MAX_BOUNDED_BYTES) return record::fail(bytes_over_limit_got(s->size()));
      out = view_bytes(*s);
      return {};
    }
    case msgpack::Family::Array: {
      auto n = r.enter_array();
      if (!n) return record::fail(n.error());
      if (*n > MAX_BOUNDED_BYTES) return record::fail(bytes_over_limit_declared(*n));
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
    default: return record::fail(record::type_error_here(r, BoundedBytesVisitor::expecting()));
  }
}

record::Status bounded_bytes_codec::read_json(jsonio::Reader& r, util::Bytes& out) {
  auto k = r.peek();
  if (!k) return record::fail(k.error());
  if (*k == jsonio::Kind::String) {
    auto s = r.read_string();
    if (!s) return record::fail(s.error());
    if (s->size() > MAX_BOUNDED_BYTES) return record::fail(bytes_over_limit_got(s->size()));
    out = view_bytes(*s);
    return {};
  }
  if (*k == jsonio::Kind::Array) {
    out.clear();
    if (auto s = r.begin_array(); !s) return s;
    while (true) {
      auto more = r.next_element();
      if (!more) return record::fail(more.error());
      if (!*more) return {};
      if (out.size() == MAX_BOUNDED_BYTES) return record::fail(bytes_over_limit());
      std::uint8_t b = 0;
      if (auto s = record::Codec<std::uint8_t>::read_json(r, b); !s) return s;
      out.push_back(b);
    }
  }
  return record::fail(record::json_type_error(r, BoundedBytesVisitor::expecting()));
}

record::Status bounded_bytes_codec::from_value(const msgpack::Value& v, util::Bytes& out) {
  if (v.is<util::Bytes>()) {
    const auto& b = v.as<util::Bytes>();
    if (b.size() > MAX_BOUNDED_BYTES) return record::fail(bytes_over_limit_got(b.size()));
    out = b;
    return {};
  }
  if (v.is<std::string>() && !util::is_utf8(v.as<std::string>())) {
    const auto& s = v.as<std::string>();
    if (s.size() > MAX_BOUNDED_BYTES) return record::fail(bytes_over_limit_got(s.size()));
    out = view_bytes(s);
    return {};
  }
  if (v.is<msgpack::Array>()) {
    const auto& a = v.as<msgpack::Array>();
    if (a.size() > MAX_BOUNDED_BYTES) return record::fail(bytes_over_limit_declared(a.size()));
    out.clear();
    out.reserve(a.size());
    for (const auto& e : a) {
      if (e.is<std::uint64_t>() && e.as<std::uint64_t>() <= 255) {
        out.push_back(static_cast<std::uint8_t>(e.as<std::uint64_t>()));
      } else if (e.is<std::uint64_t>()) {
        return record::fail(record::invalid_value(msgpack::describe_unsigned(e.as<std::uint64_t>()), "u8"));
      } else if (e.is<std::int64_t>()) {
        return record::fail(record::invalid_value(msgpack::describe_signed(e.as<std::int64_t>()), "u8"));
      } else {
        return record::fail(record::invalid_type("a value that is no integer", "u8"));
      }
    }
    return {};
  }
  std::string found = v.is<std::string>() ? msgpack::describe_string(v.as<std::string>())
                      : v.is<msgpack::Nil>() ? "unit value"
                      : v.is<msgpack::Map>() ? "map"
                      : v.is<bool>()         ? msgpack::describe_bool(v.as<bool>())
                      : v.is<std::uint64_t>() ? msgpack::describe_unsigned(v.as<std::uint64_t>())
                      : v.is<std::int64_t>()  ? msgpack::describe_signed(v.as<std::int64_t>())
                      : v.is<double>()        ? msgpack::describe_float(v.as<double>())
                      : v.is<float>()         ? msgpack::describe_float(v.as<float>())
                                              : "newtype struct";
  return record::fail(record::invalid_type(found, BoundedBytesVisitor::expecting()));
}

// ---- bounded strings ----

void bounded_string_codec::write(msgpack::Writer& w, const std::string& v, const record::WriteOptions&) {
  if (v.size() > MAX_BOUNDED_STRING_BYTES) return w.fail(string_over_limit(v.size()));
  w.str(v);
}

record::Json bounded_string_codec::to_json(const std::string& v) {
  if (v.size() > MAX_BOUNDED_STRING_BYTES) throw record::WriteError(string_over_limit(v.size()).message);
  return record::Json(v);
}

record::Status bounded_string_codec::read(msgpack::Reader& r, std::string& out) {
  auto f = r.peek_family();
  if (!f) return record::fail(f.error());
  if (*f != msgpack::Family::Str) return record::fail(record::type_error_here(r, BoundedStringVisitor::expecting()));
  auto s = r.read_str();
  if (!s) return record::fail(s.error());
  if (s->size() > MAX_BOUNDED_STRING_BYTES) return record::fail(string_over_limit(s->size()));
  out.assign(*s);
  return {};
}

record::Status bounded_string_codec::read_json(jsonio::Reader& r, std::string& out) {
  auto k = r.peek();
  if (!k) return record::fail(k.error());
  if (*k != jsonio::Kind::String) return record::fail(record::json_type_error(r, BoundedStringVisitor::expecting()));
  auto s = r.read_string();
  if (!s) return record::fail(s.error());
  if (s->size() > MAX_BOUNDED_STRING_BYTES) return record::fail(string_over_limit(s->size()));
  out = std::move(*s);
  return {};
}

void bounded_string_opt_codec::write(msgpack::Writer& w, const std::optional<std::string>& v,
                                     const record::WriteOptions& o) {
  if (!v) return w.nil();
  bounded_string_codec::write(w, *v, o);
}

record::Json bounded_string_opt_codec::to_json(const std::optional<std::string>& v) {
  return v ? bounded_string_codec::to_json(*v) : record::Json(nullptr);
}

record::Status bounded_string_opt_codec::read(msgpack::Reader& r, std::optional<std::string>& out) {
  auto m = r.peek();
  if (!m) return record::fail(m.error());
  if (*m == msgpack::marker::NIL) {
    out.reset();
    return r.read_nil();
  }
  std::string s;
  if (auto st = bounded_string_codec::read(r, s); !st) return st;
  out = std::move(s);
  return {};
}

record::Status bounded_string_opt_codec::read_json(jsonio::Reader& r, std::optional<std::string>& out) {
  auto k = r.peek();
  if (!k) return record::fail(k.error());
  if (*k == jsonio::Kind::Null) {
    out.reset();
    return r.read_null();
  }
  std::string s;
  if (auto st = bounded_string_codec::read_json(r, s); !st) return st;
  out = std::move(s);
  return {};
}

// ---- hex keys ----

std::string hex_key(const std::array<std::uint8_t, 32>& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (auto b : key) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

record::Status parse_hex_key(const std::string& text, std::array<std::uint8_t, 32>& out) {
  auto invalid = [&](const std::string& why) {
    return record::fail(record::custom("invalid hex map key " + msgpack::quote_debug(text) + ": " + why));
  };
  if (text.size() % 2 != 0) return invalid("Odd number of digits");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  util::Bytes decoded;
  decoded.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    for (std::size_t k = 0; k < 2; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (nibble(static_cast<char>(c)) < 0) {
        // The whole character at this byte, for the message.
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::string ch = text.substr(i + k, len);
        std::size_t index = 0;  // in characters, not bytes
        for (std::size_t b = 0; b < i + k; ++b) {
          if ((static_cast<unsigned char>(text[b]) & 0xC0) != 0x80) ++index;
        }
        return invalid("Invalid character '" + ch + "' at position " + std::to_string(index));
      }
    }
    decoded.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
  }
  if (decoded.size() != 32) {
    return record::fail(record::custom("expected 32-byte map key, got " + std::to_string(decoded.size()) + " bytes"));
  }
  std::copy(decoded.begin(), decoded.end(), out.begin());
  return {};
}

}  // namespace qor::protocol::field_codecs
