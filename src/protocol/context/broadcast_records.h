#pragma once
// The persisted broadcast state of a context and its parts: how subscribers
// are admitted, the subscriber records, each author's state (content key,
// key epoch, next publish sequence, block list) and the ban list. Carried in
// the context snapshot's `broadcast` field (MessagePack, named or positional)
// and in the canonical JSON of a signed export.
//
// Maps and sets are kept ordered, so equal states always encode to the same
// bytes and the canonical JSON (which keeps array order) hashes alike on both
// sides of an export.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include <tl/expected.hpp>

#include "protocol/codec/field_codecs.h"
#include "protocol/crypto/sender_keys.h"
#include "record/record.h"

namespace qor::protocol::context::broadcast {

enum class BroadcastAdmission : std::uint8_t {
  Open,   // anyone not banned may subscribe
  Gated,  // a subscriber presents a token granting messages:read on the context
};

std::string_view to_text(BroadcastAdmission admission);

// An author's content key: written as an array of its 32 byte values (never
// bin), read from such an array or a bin of exactly 32 bytes. Wiped when
// released or replaced, also when reading the record that holds it fails.
using BroadcastKeyBytes = crypto::sender_keys::SenderKey;
struct BroadcastKeyCodec {
  static void write(msgpack::Writer& w, const BroadcastKeyBytes& v, const record::WriteOptions&);
  static record::Status read(msgpack::Reader& r, BroadcastKeyBytes& out);
  static record::Json to_json(const BroadcastKeyBytes& v);
  static record::Status read_json(jsonio::Reader& r, BroadcastKeyBytes& out);
};

struct SubscriberRecord {
  std::string subscriber_did;
  std::uint64_t registered_at = 0;  // seconds since the Unix epoch, as the caller gave it
  bool has_ucan = false;            // whether a capability token came with the subscription

  bool operator==(const SubscriberRecord&) const = default;
  static constexpr std::string_view record_name = "SubscriberRecord";
  static constexpr auto fields() {
    return std::tuple{record::field("subscriber_did", &SubscriberRecord::subscriber_did),
                      record::field("registered_at", &SubscriberRecord::registered_at),
                      record::field("has_ucan", &SubscriberRecord::has_ucan)};
  }
};

struct AuthorStateSnapshot {
  std::string author_did;
  BroadcastKeyBytes broadcast_key;  // secret
  std::uint64_t epoch = 0;          // +1 at every key replacement
  std::uint64_t next_sequence = 0;  // what the author's next publication takes
  std::set<std::string> block_list;

  bool operator==(const AuthorStateSnapshot&) const = default;
  static constexpr std::string_view record_name = "AuthorStateSnapshot";
  static constexpr auto fields() {
    using A = AuthorStateSnapshot;
    return std::tuple{record::field("author_did", &A::author_did),
                      record::field("broadcast_key", &A::broadcast_key, BroadcastKeyCodec{}),
                      record::field("epoch", &A::epoch), record::field("next_sequence", &A::next_sequence),
                      record::field("block_list", &A::block_list)};
  }
};

struct BroadcastContextSnapshot {
  std::string context_id;
  BroadcastAdmission admission = BroadcastAdmission::Open;
  std::map<std::string, SubscriberRecord> subscribers;
  std::map<std::string, AuthorStateSnapshot> authors;
  std::set<std::string> banned_subscribers;  // may be left out on reading (empty)

  bool operator==(const BroadcastContextSnapshot&) const = default;
  static constexpr std::string_view record_name = "BroadcastContextSnapshot";
  static constexpr auto fields() {
    using B = BroadcastContextSnapshot;
    return std::tuple{record::field("context_id", &B::context_id), record::field("admission", &B::admission),
                      record::field("subscribers", &B::subscribers), record::field("authors", &B::authors),
                      record::field("banned_subscribers", &B::banned_subscribers, record::DEFAULT)};
  }
};

// An author's key sealed (HPKE) to one subscriber, as the application hands it
// over in JSON. The sealing is bound to author, context and epoch, which
// therefore travel unchanged.
struct SealedBroadcastKey {
  std::array<std::uint8_t, 32> enc{};
  util::Bytes ct;  // at most 524,288 bytes
  std::uint64_t epoch = 0;
  std::string author_did;
  std::string context_id;

  bool operator==(const SealedBroadcastKey&) const = default;
  static constexpr std::string_view record_name = "SealedBroadcastKey";
  static constexpr auto fields() {
    using S = SealedBroadcastKey;
    return std::tuple{record::field("enc", &S::enc),
                      record::field("ct", &S::ct, field_codecs::bounded_bytes_codec{}),
                      record::field("epoch", &S::epoch), record::field("author_did", &S::author_did),
                      record::field("context_id", &S::context_id)};
  }
};

// Compact JSON, members in declared order, bytes as arrays of integers.
tl::expected<std::string, std::string> to_json(const SealedBroadcastKey& key);
// An object with exactly the five members (any other member is refused) or an
// array of the five values; `ct` also as a string taken as its UTF-8 bytes.
tl::expected<SealedBroadcastKey, std::string> sealed_broadcast_key_from_json(std::string_view text);

}  // namespace qor::protocol::context::broadcast

template <>
struct record::EnumNames<qor::protocol::context::broadcast::BroadcastAdmission> {
  using E = qor::protocol::context::broadcast::BroadcastAdmission;
  static constexpr std::string_view name = "BroadcastAdmission";
  static constexpr std::array<std::pair<std::string_view, E>, 2> variants{{{"Open", E::Open}, {"Gated", E::Gated}}};
};
