#include "transport/protocol/protocol.h"

#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "bytes/utf8.h"
#include "msgpack/reader.h"
#include "msgpack/writer.h"

namespace qor::transport::native::protocol {
namespace {

constexpr const char* CLIENT_TAGS[] = {"PUBLISH", "SUBSCRIBE", "UNSUBSCRIBE",     "QUERY",      "DELETE",
                                       "ACK",     "PING",      "BRIDGE_REGISTER", "BRIDGE_DATA"};
constexpr const char* RELAY_TAGS[] = {"OK", "ERR", "BLOB", "EVENT", "PONG", "BRIDGE_DATA"};

// ---- encoding ---------------------------------------------------------------

// Writes "op" and then each present field; counts entries first so the map
// header is exact.
class RecordWriter {
 public:
  explicit RecordWriter(const char* tag) : tag_(tag) {}
  RecordWriter& text(const char* key, const std::optional<std::string>& v) {
    if (v) fields_.push_back([key, s = *v](msgpack::Writer& w) { w.str(key); w.str(s); });
    return *this;
  }
  RecordWriter& text(const char* key, const std::string& v) { return text(key, std::optional<std::string>(v)); }
  RecordWriter& uint(const char* key, std::optional<std::uint64_t> v) {
    if (v) fields_.push_back([key, n = *v](msgpack::Writer& w) { w.str(key); w.uint(n); });
    return *this;
  }
  template <std::size_t N>
  RecordWriter& fixed(const char* key, const std::optional<std::array<std::uint8_t, N>>& v) {
    if (v) fields_.push_back([key, b = *v](msgpack::Writer& w) { w.str(key); w.bin(b); });
    return *this;
  }
  template <std::size_t N>
  RecordWriter& fixed(const char* key, const std::array<std::uint8_t, N>& v) {
    return fixed(key, std::optional<std::array<std::uint8_t, N>>(v));
  }
  RecordWriter& bytes(const char* key, const util::Bytes& v) {
    fields_.push_back([key, &v](msgpack::Writer& w) { w.str(key); w.bin(v); });
    return *this;
  }
  tl::expected<util::Bytes, NativeProtocolError> finish() {
    msgpack::Writer w;
    w.map_header(fields_.size() + 1);
    w.str("op");
    w.str(tag_);
    for (auto& f : fields_) f(w);
    if (!w.ok()) return tl::unexpected(NativeProtocolError::serialization(w.error()->message));
    return w.take();
  }

 private:
  const char* tag_;
  std::vector<std::function<void(msgpack::Writer&)>> fields_;
};

// ---- decoding ---------------------------------------------------------------

using Fail = tl::unexpected<std::string>;
template <class T>
using R = tl::expected<T, std::string>;

// The set-aside entries of one record: field name -> its encoded value.
struct Fields {
  std::map<std::string, util::ByteView, std::less<>> by_name;  // map form
  std::set<std::string, std::less<>> repeated;                // names given more than once
  std::vector<util::ByteView> by_position;                   // array form (tag excluded)
  bool positional = false;
  std::size_t next_position = 0;

  // The encoded value of the named field; nullopt when missing (or nil).
  R<std::optional<util::ByteView>> take(std::string_view name) {
    std::optional<util::ByteView> v;
    if (positional) {
      if (next_position < by_position.size()) v = by_position[next_position];
      ++next_position;
    } else if (auto it = by_name.find(name); it != by_name.end()) {
      if (repeated.count(name)) return Fail("duplicate field `" + std::string(name) + "`");
      v = it->second;
    }
    if (v && !v->empty() && (*v)[0] == msgpack::marker::NIL) v.reset();
    return v;
  }
  R<util::ByteView> required(std::string_view name) {
    auto v = take(name);
    if (!v) return Fail(v.error());
    if (!*v) return Fail("missing field `" + std::string(name) + "`");
    return **v;
  }
};

std::string describe(util::ByteView v) {
  msgpack::Reader r(v);
  auto d = r.describe_next();
  return d ? *d : "invalid value";
}

R<std::string> as_text(util::ByteView v, std::string_view name) {
  msgpack::Reader r(v);
  auto fam = r.peek_family();
  if (!fam) return Fail(fam.error().message);
  if (*fam == msgpack::Family::Str || *fam == msgpack::Family::Bin) {
    std::string_view s;
    if (*fam == msgpack::Family::Str) {
      auto t = r.read_str_bytes();
      if (!t) return Fail(t.error().message);
      s = *t;
    } else {
      auto b = r.read_bin();
      if (!b) return Fail(b.error().message);
      s = std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
    }
    if (auto problem = util::check_utf8(s)) return Fail("field `" + std::string(name) + "`: " + problem->text());
    return std::string(s);
  }
  return Fail("invalid type: " + describe(v) + ", expected a string for `" + std::string(name) + "`");
}

R<std::uint64_t> as_uint(util::ByteView v, std::string_view name, std::uint64_t max) {
  msgpack::Reader r(v);
  auto fam = r.peek_family();
  if (!fam) return Fail(fam.error().message);
  if (*fam != msgpack::Family::UInt && *fam != msgpack::Family::SInt)
    return Fail("invalid type: " + describe(v) + ", expected an unsigned integer for `" + std::string(name) + "`");
  auto n = r.read_integer();
  if (!n) return Fail(n.error().message);
  if (n->negative || n->u > max)
    return Fail("invalid value: integer `" + n->text() + "`, expected an integer from 0 to " + std::to_string(max) +
                " for `" + std::string(name) + "`");
  return n->u;
}

// Bytes from a bin, a str, or an array of integers 0..255; `max` bounds the length.
R<util::Bytes> as_bytes(util::ByteView v, std::string_view name, std::size_t max, bool allow_str) {
  msgpack::Reader r(v);
  auto fam = r.peek_family();
  if (!fam) return Fail(fam.error().message);
  if (*fam == msgpack::Family::Bin || (allow_str && *fam == msgpack::Family::Str)) {
    auto b = *fam == msgpack::Family::Bin ? r.read_bin() : r.read_str_bytes().map([](std::string_view s) {
      return util::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    });
    if (!b) return Fail(b.error().message);
    if (b->size() > max)
      return Fail("binary field exceeds " + std::to_string(max) + " byte limit (got " + std::to_string(b->size()) +
                  " bytes)");
    return util::Bytes(b->begin(), b->end());
  }
  if (*fam == msgpack::Family::Array) {
    auto n = r.enter_array();
    if (!n) return Fail(n.error().message);
    if (*n > max)
      return Fail("binary field exceeds " + std::to_string(max) + " byte limit (got " + std::to_string(*n) + " bytes)");
    util::Bytes out;
    out.reserve(r.reserve_hint(*n));
    for (std::uint32_t i = 0; i < *n; ++i) {
      auto x = r.read_integer();
      if (!x) return Fail(x.error().message);
      if (x->negative || x->u > 255)
        return Fail("invalid value: integer `" + x->text() + "`, expected a byte for `" + std::string(name) + "`");
      out.push_back(static_cast<std::uint8_t>(x->u));
    }
    r.leave();
    return out;
  }
  return Fail("invalid type: " + describe(v) + ", expected a byte array for `" + std::string(name) + "`");
}

template <std::size_t N>
R<std::array<std::uint8_t, N>> as_fixed(util::ByteView v, std::string_view name) {
  auto b = as_bytes(v, name, 1 << 20, true);
  if (!b) return Fail(b.error());
  if (b->size() != N) return Fail("expected " + std::to_string(N) + " bytes, got " + std::to_string(b->size()));
  std::array<std::uint8_t, N> out;
  std::copy(b->begin(), b->end(), out.begin());
  return out;
}

// Field readers over Fields, each returning the first failure as text.
struct Decoder {
  Fields& f;
  std::string error;

  bool ok() const { return error.empty(); }
  template <class T>
  T fail(std::string e) {
    if (error.empty()) error = std::move(e);
    return T{};
  }
  std::optional<std::string> opt_text(std::string_view name) {
    auto v = f.take(name);
    if (!v) return fail<std::optional<std::string>>(v.error());
    if (!*v) return std::nullopt;
    auto t = as_text(**v, name);
    return t ? std::optional<std::string>(*t) : fail<std::optional<std::string>>(t.error());
  }
  std::string text(std::string_view name) {
    auto v = f.required(name);
    if (!v) return fail<std::string>(v.error());
    auto t = as_text(*v, name);
    return t ? *t : fail<std::string>(t.error());
  }
  std::optional<std::uint64_t> opt_uint(std::string_view name, std::uint64_t max) {
    auto v = f.take(name);
    if (!v) return fail<std::optional<std::uint64_t>>(v.error());
    if (!*v) return std::nullopt;
    auto n = as_uint(**v, name, max);
    return n ? std::optional<std::uint64_t>(*n) : fail<std::optional<std::uint64_t>>(n.error());
  }
  std::uint64_t uint(std::string_view name, std::uint64_t max) {
    auto v = f.required(name);
    if (!v) return fail<std::uint64_t>(v.error());
    auto n = as_uint(*v, name, max);
    return n ? *n : fail<std::uint64_t>(n.error());
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> fixed(std::string_view name) {
    auto v = f.required(name);
    if (!v) return fail<std::array<std::uint8_t, N>>(v.error());
    auto b = as_fixed<N>(*v, name);
    return b ? *b : fail<std::array<std::uint8_t, N>>(b.error());
  }
  std::optional<Id32> opt_id(std::string_view name) {
    auto v = f.take(name);
    if (!v) return fail<std::optional<Id32>>(v.error());
    if (!*v) return std::nullopt;
    auto b = as_fixed<32>(**v, name);
    return b ? std::optional<Id32>(*b) : fail<std::optional<Id32>>(b.error());
  }
  util::Bytes blob(std::string_view name) {
    auto v = f.required(name);
    if (!v) return fail<util::Bytes>(v.error());
    auto b = as_bytes(*v, name, MAX_BINARY_FIELD, false);
    return b ? std::move(*b) : fail<util::Bytes>(b.error());
  }
};

constexpr std::uint64_t U16 = 0xFFFF, U32 = 0xFFFFFFFF, U64 = ~std::uint64_t{0};

// Reads the envelope of a record: its tag (a case index) and its set-aside fields.
R<std::pair<std::size_t, Fields>> read_envelope(util::ByteView bytes, const char* const* tags, std::size_t count) {
  // The outermost container takes one unit of the budget, so 1024 levels fit.
  msgpack::Reader r(bytes, static_cast<std::uint32_t>(MAX_NESTING + 1));
  auto fam = r.peek_family();
  if (!fam) return Fail(fam.error().message);
  Fields fields;
  std::optional<util::ByteView> tag;

  auto value_span = [&](msgpack::Reader& rd) -> R<util::ByteView> {
    auto start = rd.position();
    auto s = rd.skip();
    if (!s) return Fail(s.error().message);
    return bytes.subspan(start, rd.position() - start);
  };

  if (*fam == msgpack::Family::Map) {
    auto n = r.enter_map();
    if (!n) return Fail(n.error().message);
    for (std::uint32_t i = 0; i < *n; ++i) {
      auto kf = r.peek_family();
      if (!kf) return Fail(kf.error().message);
      std::optional<std::string> key;
      if (*kf == msgpack::Family::Str || *kf == msgpack::Family::Bin) {
        auto k = *kf == msgpack::Family::Str
                     ? r.read_str_bytes()
                     : r.read_bin().map([](util::ByteView b) {
                         return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
                       });
        if (!k) return Fail(k.error().message);
        key = std::string(*k);
      } else {
        auto skipped = r.skip();
        if (!skipped) return Fail(skipped.error().message);
      }
      auto v = value_span(r);
      if (!v) return Fail(v.error());
      if (!key) continue;
      if (*key == "op") {
        if (tag) return Fail("duplicate field `op`");
        tag = *v;
        continue;
      }
      // Only a repeated field that the record reads is an error.
      if (!fields.by_name.emplace(*key, *v).second) fields.repeated.insert(*key);
    }
    r.leave();
    if (!tag) return Fail("missing field `op`");
  } else if (*fam == msgpack::Family::Array) {
    auto n = r.enter_array();
    if (!n) return Fail(n.error().message);
    if (*n == 0) return Fail("invalid length 0, expected a tag");
    fields.positional = true;
    for (std::uint32_t i = 0; i < *n; ++i) {
      auto v = value_span(r);
      if (!v) return Fail(v.error());
      if (i == 0)
        tag = *v;
      else
        fields.by_position.push_back(*v);
    }
    r.leave();
  } else {
    return Fail("invalid type: " + describe(bytes) + ", expected a map");
  }

  msgpack::Reader tr(*tag);
  auto tf = tr.peek_family();
  if (!tf) return Fail(tf.error().message);
  if (*tf == msgpack::Family::UInt) {
    auto n = tr.read_integer();
    if (!n) return Fail(n.error().message);
    if (n->u >= count)
      return Fail("invalid value: integer `" + n->text() + "`, expected variant index 0 <= i < " +
                  std::to_string(count));
    return std::pair{static_cast<std::size_t>(n->u), std::move(fields)};
  }
  if (*tf == msgpack::Family::Str || *tf == msgpack::Family::Bin) {
    auto t = as_text(*tag, "op");
    if (!t) return Fail(t.error());
    for (std::size_t i = 0; i < count; ++i)
      if (*t == tags[i]) return std::pair{i, std::move(fields)};
    std::string expected;
    for (std::size_t i = 0; i < count; ++i) expected += (i ? "`, `" : "`") + std::string(tags[i]);
    return Fail("unknown variant `" + *t + "`, expected one of " + expected + "`");
  }
  return Fail("invalid type: " + describe(*tag) + ", expected a variant tag");
}

template <class Out>
tl::expected<Out, NativeProtocolError> finish(Decoder& d, Out out) {
  if (!d.ok()) return tl::unexpected(NativeProtocolError::deserialization(d.error));
  return out;
}

}  // namespace

const char* client_tag(std::size_t index) { return CLIENT_TAGS[index]; }
const char* relay_tag(std::size_t index) { return RELAY_TAGS[index]; }

tl::expected<util::Bytes, NativeProtocolError> ClientMessage::to_bytes() const {
  return std::visit(
      [](const auto& m) -> tl::expected<util::Bytes, NativeProtocolError> {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Publish>)
          return RecordWriter("PUBLISH").text("ref", m.ref).fixed("routing_id", m.routing_id)
              .fixed("recipient_hint", m.recipient_hint).uint("blob_ttl", m.blob_ttl).bytes("blob", m.blob).finish();
        else if constexpr (std::is_same_v<T, Subscribe>)
          return RecordWriter("SUBSCRIBE").text("ref", m.ref).fixed("routing_id", m.routing_id)
              .uint("since", m.since).finish();
        else if constexpr (std::is_same_v<T, Unsubscribe>)
          return RecordWriter("UNSUBSCRIBE").text("ref", m.ref).fixed("routing_id", m.routing_id).finish();
        else if constexpr (std::is_same_v<T, Query>)
          return RecordWriter("QUERY").text("ref", m.ref).fixed("routing_id", m.routing_id).uint("since", m.since)
              .uint("limit", m.limit ? std::optional<std::uint64_t>(*m.limit) : std::nullopt).finish();
        else if constexpr (std::is_same_v<T, Delete>)
          return RecordWriter("DELETE").text("ref", m.ref).fixed("blob_id", m.blob_id).finish();
        else if constexpr (std::is_same_v<T, Ack>)
          return RecordWriter("ACK").fixed("blob_id", m.blob_id).finish();
        else if constexpr (std::is_same_v<T, Ping>)
          return RecordWriter("PING").uint("ts", m.ts).finish();
        else if constexpr (std::is_same_v<T, BridgeRegister>)
          return RecordWriter("BRIDGE_REGISTER").text("ref", m.ref).fixed("routing_id", m.routing_id)
              .fixed("public_key", m.public_key).fixed("signature", m.signature).uint("timestamp", m.timestamp)
              .text("target_relay_hint", m.target_relay_hint).finish();
        else
          return RecordWriter("BRIDGE_DATA").text("ref", m.ref).fixed("target_routing_id", m.target_routing_id)
              .bytes("payload", m.payload).finish();
      },
      value);
}

tl::expected<util::Bytes, NativeProtocolError> RelayMessage::to_bytes() const {
  return std::visit(
      [](const auto& m) -> tl::expected<util::Bytes, NativeProtocolError> {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Ok>)
          return RecordWriter("OK").text("ref", m.ref).fixed("blob_id", m.blob_id).finish();
        else if constexpr (std::is_same_v<T, Err>)
          return RecordWriter("ERR").text("ref", m.ref).uint("code", m.code).text("msg", m.msg).finish();
        else if constexpr (std::is_same_v<T, Blob>)
          return RecordWriter("BLOB").fixed("routing_id", m.routing_id).fixed("blob_id", m.blob_id)
              .fixed("recipient_hint", m.recipient_hint).uint("blob_ttl", m.blob_ttl).uint("stored_at", m.stored_at)
              .bytes("blob", m.blob).finish();
        else if constexpr (std::is_same_v<T, Event>)
          return RecordWriter("EVENT").text("ref", m.ref).text("type", m.type).finish();
        else if constexpr (std::is_same_v<T, Pong>)
          return RecordWriter("PONG").uint("ts", m.ts).finish();
        else
          return RecordWriter("BRIDGE_DATA").fixed("source_routing_id", m.source_routing_id)
              .bytes("payload", m.payload).finish();
      },
      value);
}

tl::expected<ClientMessage, NativeProtocolError> ClientMessage::from_bytes(util::ByteView bytes) {
  if (bytes.size() > MAX_MESSAGE_SIZE) return tl::unexpected(NativeProtocolError::too_large(bytes.size(), MAX_MESSAGE_SIZE));
  auto env = read_envelope(bytes, CLIENT_TAGS, std::size(CLIENT_TAGS));
  if (!env) return tl::unexpected(NativeProtocolError::deserialization(env.error()));
  Decoder d{env->second, {}};
  switch (env->first) {
    case 0: {
      Publish m;
      m.ref = d.opt_text("ref");
      m.routing_id = d.fixed<32>("routing_id");
      m.recipient_hint = d.opt_id("recipient_hint");
      m.blob_ttl = static_cast<std::uint32_t>(d.uint("blob_ttl", U32));
      m.blob = d.blob("blob");
      return finish(d, ClientMessage{std::move(m)});
    }
    case 1: {
      Subscribe m;
      m.ref = d.opt_text("ref");
      m.routing_id = d.fixed<32>("routing_id");
      m.since = d.opt_uint("since", U64);
      return finish(d, ClientMessage{std::move(m)});
    }
    case 2: {
      Unsubscribe m;
      m.ref = d.opt_text("ref");
      m.routing_id = d.fixed<32>("routing_id");
      return finish(d, ClientMessage{std::move(m)});
    }
    case 3: {
      Query m;
      m.ref = d.opt_text("ref");
      m.routing_id = d.fixed<32>("routing_id");
      m.since = d.opt_uint("since", U64);
      if (auto l = d.opt_uint("limit", U32)) m.limit = static_cast<std::uint32_t>(*l);
      return finish(d, ClientMessage{std::move(m)});
    }
    case 4: {
      Delete m;
      m.ref = d.opt_text("ref");
      m.blob_id = d.fixed<32>("blob_id");
      return finish(d, ClientMessage{std::move(m)});
    }
    case 5: {
      Ack m;
      m.blob_id = d.fixed<32>("blob_id");
      return finish(d, ClientMessage{std::move(m)});
    }
    case 6: return finish(d, ClientMessage{Ping{d.uint("ts", U64)}});
    case 7: {
      BridgeRegister m;
      m.ref = d.opt_text("ref");
      m.routing_id = d.fixed<32>("routing_id");
      m.public_key = d.fixed<32>("public_key");
      m.signature = d.fixed<64>("signature");
      m.timestamp = d.uint("timestamp", U64);
      m.target_relay_hint = d.opt_text("target_relay_hint");
      return finish(d, ClientMessage{std::move(m)});
    }
    default: {
      BridgeData m;
      m.ref = d.opt_text("ref");
      m.target_routing_id = d.fixed<32>("target_routing_id");
      m.payload = d.blob("payload");
      return finish(d, ClientMessage{std::move(m)});
    }
  }
}

tl::expected<RelayMessage, NativeProtocolError> RelayMessage::from_bytes(util::ByteView bytes) {
  if (bytes.size() > MAX_MESSAGE_SIZE) return tl::unexpected(NativeProtocolError::too_large(bytes.size(), MAX_MESSAGE_SIZE));
  auto env = read_envelope(bytes, RELAY_TAGS, std::size(RELAY_TAGS));
  if (!env) return tl::unexpected(NativeProtocolError::deserialization(env.error()));
  Decoder d{env->second, {}};
  switch (env->first) {
    case 0: {
      Ok m;
      m.ref = d.opt_text("ref");
      m.blob_id = d.opt_id("blob_id");
      return finish(d, RelayMessage{std::move(m)});
    }
    case 1: {
      Err m;
      m.ref = d.opt_text("ref");
      m.code = static_cast<std::uint16_t>(d.uint("code", U16));
      m.msg = d.text("msg");
      return finish(d, RelayMessage{std::move(m)});
    }
    case 2: {
      Blob m;
      m.routing_id = d.fixed<32>("routing_id");
      m.blob_id = d.fixed<32>("blob_id");
      m.recipient_hint = d.opt_id("recipient_hint");
      m.blob_ttl = static_cast<std::uint32_t>(d.uint("blob_ttl", U32));
      m.stored_at = d.uint("stored_at", U64);
      m.blob = d.blob("blob");
      return finish(d, RelayMessage{std::move(m)});
    }
    case 3: {
      Event m;
      m.ref = d.opt_text("ref");
      m.type = d.text("type");
      return finish(d, RelayMessage{std::move(m)});
    }
    case 4: return finish(d, RelayMessage{Pong{d.uint("ts", U64)}});
    default: {
      BridgeData m;
      m.source_routing_id = d.fixed<32>("source_routing_id");
      m.payload = d.blob("payload");
      return finish(d, RelayMessage{std::move(m)});
    }
  }
}

}  // namespace qor::transport::native::protocol
