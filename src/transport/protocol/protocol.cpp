#include "transport/protocol/protocol.h"

#include <algorithm>

#include "msgpack/reader.h"
#include "msgpack/writer.h"
#include "record/record.h"

namespace qor::transport::native::protocol {
namespace {

struct ClientNames {
  static constexpr std::string_view name = "ClientMessage";
  static constexpr std::string_view tag = "op";
  static constexpr std::array<std::string_view, 9> names{"PUBLISH", "SUBSCRIBE",       "UNSUBSCRIBE",
                                                         "QUERY",   "DELETE",          "ACK",
                                                         "PING",    "BRIDGE_REGISTER", "BRIDGE_DATA"};
};
struct RelayNames {
  static constexpr std::string_view name = "RelayMessage";
  static constexpr std::string_view tag = "op";
  static constexpr std::array<std::string_view, 6> names{"OK", "ERR", "BLOB", "EVENT", "PONG", "BRIDGE_DATA"};
};

// Every case matches fields by name only (a key that is no text is passed
// over, as any unknown entry is), and in the array form passes over
// elements after its last field.
constexpr record::Rules WIRE_RULES{.skip_keys_not_names = true, .ignore_surplus_elements = true};

record::Error width_error(std::size_t want, std::size_t got) {
  return record::custom("expected " + std::to_string(want) + " bytes, got " + std::to_string(got));
}

// A 32- or 64-byte value: written as bin; read from a bin, a str (its bytes)
// or an array of integers 0 to 255, of exactly N bytes.
template <std::size_t N>
struct FixedBytesCodec {
  using T = std::array<std::uint8_t, N>;
  static void write(msgpack::Writer& w, const T& v, const record::WriteOptions&) { w.bin(v); }
  static record::Status read(msgpack::Reader& r, T& out) {
    auto fam = r.peek_family();
    if (!fam) return record::fail(fam.error());
    if (*fam == msgpack::Family::Bin || *fam == msgpack::Family::Str) {
      auto b = *fam == msgpack::Family::Bin ? r.read_bin() : r.read_str_bytes().map([](std::string_view s) {
        return util::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
      });
      if (!b) return record::fail(b.error());
      if (b->size() != N) return record::fail(width_error(N, b->size()));
      std::copy(b->begin(), b->end(), out.begin());
      return {};
    }
    if (*fam == msgpack::Family::Array) {
      auto n = r.enter_array();
      if (!n) return record::fail(n.error());
      if (*n != N) return record::fail(width_error(N, *n));
      for (auto& byte : out) {
        if (auto s = record::Codec<std::uint8_t>::read(r, byte); !s) return s;
      }
      r.leave();
      return {};
    }
    return record::fail(record::type_error_here(r, "a byte array"));
  }
  static record::Json to_json(const T& v) { return record::Codec<T>::to_json(v); }
  static record::Status read_json(jsonio::Reader& r, T& out) { return record::Codec<T>::read_json(r, out); }
};
using IdCodec = FixedBytesCodec<32>;
using SignatureCodec = FixedBytesCodec<64>;

// An optional 32-byte id: nil is absent.
struct OptionalIdCodec {
  using T = std::optional<Id32>;
  static void write(msgpack::Writer& w, const T& v, const record::WriteOptions& o) {
    if (v) return IdCodec::write(w, *v, o);
    w.nil();
  }
  static record::Status read(msgpack::Reader& r, T& out) {
    auto m = r.peek();
    if (!m) return record::fail(m.error());
    if (*m == msgpack::marker::NIL) {
      out.reset();
      return r.read_nil();
    }
    Id32 id{};
    if (auto s = IdCodec::read(r, id); !s) return s;
    out = id;
    return {};
  }
  static record::Json to_json(const T& v) { return record::Codec<T>::to_json(v); }
  static record::Status read_json(jsonio::Reader& r, T& out) { return record::Codec<T>::read_json(r, out); }
};

// `blob` and `payload`: written as bin; read from a bin or an array of
// integers 0 to 255 (a str is refused), of at most MAX_BINARY_FIELD bytes,
// checked before anything of that size is taken.
struct PayloadCodec {
  static void write(msgpack::Writer& w, const util::Bytes& v, const record::WriteOptions&) { w.bin(v); }
  static record::Error too_long(std::size_t n) {
    return record::custom("binary field exceeds " + std::to_string(MAX_BINARY_FIELD) + " byte limit (got " +
                          std::to_string(n) + " bytes)");
  }
  static record::Status read(msgpack::Reader& r, util::Bytes& out) {
    auto fam = r.peek_family();
    if (!fam) return record::fail(fam.error());
    if (*fam == msgpack::Family::Bin) {
      auto b = r.read_bin();
      if (!b) return record::fail(b.error());
      if (b->size() > MAX_BINARY_FIELD) return record::fail(too_long(b->size()));
      out.assign(b->begin(), b->end());
      return {};
    }
    if (*fam == msgpack::Family::Array) {
      auto n = r.enter_array();
      if (!n) return record::fail(n.error());
      if (*n > MAX_BINARY_FIELD) return record::fail(too_long(*n));
      out.clear();
      out.reserve(r.reserve_hint(*n));
      for (std::uint32_t i = 0; i < *n; ++i) {
        std::uint8_t byte = 0;
        if (auto s = record::Codec<std::uint8_t>::read(r, byte); !s) return s;
        out.push_back(byte);
      }
      r.leave();
      return {};
    }
    return record::fail(record::type_error_here(r, "a byte array"));
  }
  static record::Json to_json(const util::Bytes& v) { return record::Codec<util::Bytes>::to_json(v); }
  static record::Status read_json(jsonio::Reader& r, util::Bytes& out) {
    return record::Codec<util::Bytes>::read_json(r, out);
  }
};

using record::field;
constexpr auto OPT = record::SKIP_IF_ABSENT;  // optional: left out when absent, absent when missing or nil

using ClientCodec = record::TaggedCodec<ClientMessage::Value, ClientNames>;
using RelayCodec = record::TaggedCodec<RelayMessage::Value, RelayNames>;

template <class Message, class Codec>
tl::expected<util::Bytes, NativeProtocolError> encode(const Message& m) {
  msgpack::Writer w;
  Codec::write(w, m.value, {});
  if (!w.ok()) return tl::unexpected(NativeProtocolError::serialization(w.error()->message));
  return w.take();
}

template <class Message, class Codec>
tl::expected<Message, NativeProtocolError> decode(util::ByteView bytes) {
  if (bytes.size() > MAX_MESSAGE_SIZE) return tl::unexpected(NativeProtocolError::too_large(bytes.size(), MAX_MESSAGE_SIZE));
  // The outermost container takes one unit of the budget, so 1024 levels fit.
  msgpack::Reader r(bytes, static_cast<std::uint32_t>(MAX_NESTING + 1));
  // (Inside the record that holds them the cases do not count as default
  // constructible yet, so neither does their variant: it starts from a case.)
  using Value = typename Message::Value;
  Value value{std::variant_alternative_t<0, Value>{}};
  if (auto s = Codec::read(r, value); !s) return tl::unexpected(NativeProtocolError::deserialization(s.error().message));
  return Message{std::move(value)};
}

}  // namespace

// ---- field tables, in wire order ----

using CM = ClientMessage;
constexpr auto CM::Publish::rules() { return WIRE_RULES; }
constexpr auto CM::Publish::fields() {
  return std::tuple{field("ref", &Publish::ref, OPT), field("routing_id", &Publish::routing_id, IdCodec{}),
                    field("recipient_hint", &Publish::recipient_hint, OptionalIdCodec{}, OPT),
                    field("blob_ttl", &Publish::blob_ttl), field("blob", &Publish::blob, PayloadCodec{})};
}
constexpr auto CM::Subscribe::rules() { return WIRE_RULES; }
constexpr auto CM::Subscribe::fields() {
  return std::tuple{field("ref", &Subscribe::ref, OPT), field("routing_id", &Subscribe::routing_id, IdCodec{}),
                    field("since", &Subscribe::since, OPT)};
}
constexpr auto CM::Unsubscribe::rules() { return WIRE_RULES; }
constexpr auto CM::Unsubscribe::fields() {
  return std::tuple{field("ref", &Unsubscribe::ref, OPT), field("routing_id", &Unsubscribe::routing_id, IdCodec{})};
}
constexpr auto CM::Query::rules() { return WIRE_RULES; }
constexpr auto CM::Query::fields() {
  return std::tuple{field("ref", &Query::ref, OPT), field("routing_id", &Query::routing_id, IdCodec{}),
                    field("since", &Query::since, OPT), field("limit", &Query::limit, OPT)};
}
constexpr auto CM::Delete::rules() { return WIRE_RULES; }
constexpr auto CM::Delete::fields() {
  return std::tuple{field("ref", &Delete::ref, OPT), field("blob_id", &Delete::blob_id, IdCodec{})};
}
constexpr auto CM::Ack::rules() { return WIRE_RULES; }
constexpr auto CM::Ack::fields() { return std::tuple{field("blob_id", &Ack::blob_id, IdCodec{})}; }
constexpr auto CM::Ping::rules() { return WIRE_RULES; }
constexpr auto CM::Ping::fields() { return std::tuple{field("ts", &Ping::ts)}; }
constexpr auto CM::BridgeRegister::rules() { return WIRE_RULES; }
constexpr auto CM::BridgeRegister::fields() {
  return std::tuple{field("ref", &BridgeRegister::ref, OPT),
                    field("routing_id", &BridgeRegister::routing_id, IdCodec{}),
                    field("public_key", &BridgeRegister::public_key, IdCodec{}),
                    field("signature", &BridgeRegister::signature, SignatureCodec{}),
                    field("timestamp", &BridgeRegister::timestamp),
                    field("target_relay_hint", &BridgeRegister::target_relay_hint, OPT)};
}
constexpr auto CM::BridgeData::rules() { return WIRE_RULES; }
constexpr auto CM::BridgeData::fields() {
  return std::tuple{field("ref", &BridgeData::ref, OPT),
                    field("target_routing_id", &BridgeData::target_routing_id, IdCodec{}),
                    field("payload", &BridgeData::payload, PayloadCodec{})};
}

using RM = RelayMessage;
constexpr auto RM::Ok::rules() { return WIRE_RULES; }
constexpr auto RM::Ok::fields() {
  return std::tuple{field("ref", &Ok::ref, OPT), field("blob_id", &Ok::blob_id, OptionalIdCodec{}, OPT)};
}
constexpr auto RM::Err::rules() { return WIRE_RULES; }
constexpr auto RM::Err::fields() {
  return std::tuple{field("ref", &Err::ref, OPT), field("code", &Err::code), field("msg", &Err::msg)};
}
constexpr auto RM::Blob::rules() { return WIRE_RULES; }
constexpr auto RM::Blob::fields() {
  return std::tuple{field("routing_id", &Blob::routing_id, IdCodec{}), field("blob_id", &Blob::blob_id, IdCodec{}),
                    field("recipient_hint", &Blob::recipient_hint, OptionalIdCodec{}, OPT),
                    field("blob_ttl", &Blob::blob_ttl), field("stored_at", &Blob::stored_at),
                    field("blob", &Blob::blob, PayloadCodec{})};
}
constexpr auto RM::Event::rules() { return WIRE_RULES; }
constexpr auto RM::Event::fields() { return std::tuple{field("ref", &Event::ref, OPT), field("type", &Event::type)}; }
constexpr auto RM::Pong::rules() { return WIRE_RULES; }
constexpr auto RM::Pong::fields() { return std::tuple{field("ts", &Pong::ts)}; }
constexpr auto RM::BridgeData::rules() { return WIRE_RULES; }
constexpr auto RM::BridgeData::fields() {
  return std::tuple{field("source_routing_id", &BridgeData::source_routing_id, IdCodec{}),
                    field("payload", &BridgeData::payload, PayloadCodec{})};
}

const char* client_tag(std::size_t index) { return ClientNames::names[index].data(); }
const char* relay_tag(std::size_t index) { return RelayNames::names[index].data(); }

tl::expected<util::Bytes, NativeProtocolError> ClientMessage::to_bytes() const {
  return encode<ClientMessage, ClientCodec>(*this);
}
tl::expected<util::Bytes, NativeProtocolError> RelayMessage::to_bytes() const {
  return encode<RelayMessage, RelayCodec>(*this);
}
tl::expected<ClientMessage, NativeProtocolError> ClientMessage::from_bytes(util::ByteView bytes) {
  return decode<ClientMessage, ClientCodec>(bytes);
}
tl::expected<RelayMessage, NativeProtocolError> RelayMessage::from_bytes(util::ByteView bytes) {
  return decode<RelayMessage, RelayCodec>(bytes);
}

}  // namespace qor::transport::native::protocol
