#pragma once
// The relay wire records: one MessagePack map per binary WebSocket message,
// whose first entry "op" names the record. Each case is a record of the
// record codec, tagged internally by "op" (record/tagged.h); the field tables
// and the reading rules are in protocol.cpp, the one place that encodes and
// decodes them, so that this header stays free of the codec.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "transport/protocol/error.h"

namespace qor::transport::native::protocol {

using Id32 = std::array<std::uint8_t, 32>;
using Sig64 = std::array<std::uint8_t, 64>;

// Largest encoded record that is decoded at all.
inline constexpr std::size_t MAX_MESSAGE_SIZE = 1'048'576;
// Largest `blob` or `payload` accepted on decoding.
inline constexpr std::size_t MAX_BINARY_FIELD = 524'288;
// Deepest nesting of arrays and maps the decoder follows.
inline constexpr std::size_t MAX_NESTING = 1'024;
// Most stored blobs a subscription's backfill sends before "backfill_complete".
inline constexpr std::uint32_t MAX_BACKFILL = 1'000;

struct ClientMessage {
  struct Publish {
    std::optional<std::string> ref;
    Id32 routing_id{};
    std::optional<Id32> recipient_hint;
    std::uint32_t blob_ttl = 0;
    util::Bytes blob;
    bool operator==(const Publish&) const = default;
    static constexpr std::string_view record_name = "Publish";
    static constexpr auto rules();
    static constexpr auto fields();
  };
  struct Subscribe {
    std::optional<std::string> ref;
    Id32 routing_id{};
    std::optional<std::uint64_t> since;
    bool operator==(const Subscribe&) const = default;
    static constexpr std::string_view record_name = "Subscribe";
    static constexpr auto rules();
    static constexpr auto fields();
  };
  struct Unsubscribe {
    std::optional<std::string> ref;
    Id32 routing_id{};
    bool operator==(const Unsubscribe&) const = default;
    static constexpr std::string_view record_name = "Unsubscribe";
    static constexpr auto rules();
    static constexpr auto fields();
  };
  struct Query {
    std::optional<std::string> ref;
    Id32 routing_id{};
    std::optional<std::uint64_t> since;
    std::optional<std::uint32_t> limit;
    bool operator==(const Query&) const = default;
    static constexpr std::string_view record_name = "Query";
    static constexpr auto rules();
    static constexpr auto fields();
  };
  struct Delete {
    std::optional<std::string> ref;
    Id32 blob_id{};
    bool operator==(const Delete&) const = default;
    static constexpr std::string_view record_name = "Delete";
    static constexpr auto rules();
    static constexpr auto fields();
  };
  struct Ack {
    Id32 blob_id{};
    bool operator==(const Ack&) const = default;
    static constexpr std::string_view record_name = "Ack";
    static constexpr auto rules();
    static constexpr auto fields();
  };
  struct Ping {
    std::uint64_t ts = 0;
    bool operator==(const Ping&) const = default;
    static constexpr std::string_view record_name = "Ping";
    static constexpr auto rules();
    static constexpr auto fields();
  };
  struct BridgeRegister {
    std::optional<std::string> ref;
    Id32 routing_id{};
    Id32 public_key{};
    Sig64 signature{};
    std::uint64_t timestamp = 0;
    std::optional<std::string> target_relay_hint;
    bool operator==(const BridgeRegister&) const = default;
    static constexpr std::string_view record_name = "BridgeRegister";
    static constexpr auto rules();
    static constexpr auto fields();
  };
  struct BridgeData {
    std::optional<std::string> ref;
    Id32 target_routing_id{};
    util::Bytes payload;
    bool operator==(const BridgeData&) const = default;
    static constexpr std::string_view record_name = "BridgeData";
    static constexpr auto rules();
    static constexpr auto fields();
  };

  using Value = std::variant<Publish, Subscribe, Unsubscribe, Query, Delete, Ack, Ping, BridgeRegister, BridgeData>;
  Value value;

  tl::expected<util::Bytes, NativeProtocolError> to_bytes() const;
  static tl::expected<ClientMessage, NativeProtocolError> from_bytes(util::ByteView bytes);
  bool operator==(const ClientMessage&) const = default;
};

struct RelayMessage {
  struct Ok {
    std::optional<std::string> ref;
    std::optional<Id32> blob_id;
    bool operator==(const Ok&) const = default;
    static constexpr std::string_view record_name = "Ok";
    static constexpr auto rules();
    static constexpr auto fields();
  };
  struct Err {
    std::optional<std::string> ref;
    std::uint16_t code = 0;
    std::string msg;
    bool operator==(const Err&) const = default;
    static constexpr std::string_view record_name = "Err";
    static constexpr auto rules();
    static constexpr auto fields();
  };
  struct Blob {
    Id32 routing_id{};
    Id32 blob_id{};
    std::optional<Id32> recipient_hint;
    std::uint32_t blob_ttl = 0;
    std::uint64_t stored_at = 0;
    util::Bytes blob;
    bool operator==(const Blob&) const = default;
    static constexpr std::string_view record_name = "Blob";
    static constexpr auto rules();
    static constexpr auto fields();
  };
  struct Event {
    std::optional<std::string> ref;
    std::string type;
    bool operator==(const Event&) const = default;
    static constexpr std::string_view record_name = "Event";
    static constexpr auto rules();
    static constexpr auto fields();
  };
  struct Pong {
    std::uint64_t ts = 0;
    bool operator==(const Pong&) const = default;
    static constexpr std::string_view record_name = "Pong";
    static constexpr auto rules();
    static constexpr auto fields();
  };
  struct BridgeData {
    Id32 source_routing_id{};
    util::Bytes payload;
    bool operator==(const BridgeData&) const = default;
    static constexpr std::string_view record_name = "BridgeData";
    static constexpr auto rules();
    static constexpr auto fields();
  };

  using Value = std::variant<Ok, Err, Blob, Event, Pong, BridgeData>;
  Value value;

  tl::expected<util::Bytes, NativeProtocolError> to_bytes() const;
  static tl::expected<RelayMessage, NativeProtocolError> from_bytes(util::ByteView bytes);
  bool operator==(const RelayMessage&) const = default;
};

// The "op" tag of each case, in case order.
const char* client_tag(std::size_t index);
const char* relay_tag(std::size_t index);

}  // namespace qor::transport::native::protocol
