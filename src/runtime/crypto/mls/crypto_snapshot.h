#pragma once
// One context's whole cryptographic state as one record: the MLS group's
// storage (secrets included), the signer, sender keys with their epochs, the
// members' wrapping keys, receive positions, the local key and counters, and
// the identity's wrapping pair. Every byte string is written as an array of
// integers, never as a MessagePack bin.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"
#include "protocol/crypto/sender_keys.h"
#include "record/bin_bytes.h"
#include "record/record.h"

namespace qor::runtime::crypto::mls::snapshot {

using protocol::crypto::sender_keys::SenderKey;

// The last accepted (epoch, sequence) of one sender; written as [sender, epoch, sequence].
struct RecvPosition {
  std::string sender;
  std::uint64_t epoch = 0;
  std::uint64_t sequence = 0;
  bool operator==(const RecvPosition&) const = default;
};

// A sender's key from before its latest rotation, kept for the frames sealed
// just before it: the highest sequence taken under it, the ones still
// missing below that and the ones taken above it.
struct PreviousKeyRecord {
  std::string sender;
  std::uint64_t epoch = 0;
  SenderKey key;
  std::optional<std::uint64_t> high;
  std::vector<std::uint64_t> missing;
  std::vector<std::uint64_t> taken_above;

  static constexpr std::string_view record_name = "PreviousKeyRecord";
  static constexpr auto fields() {
    using R = PreviousKeyRecord;
    return std::tuple{record::field("sender", &R::sender), record::field("epoch", &R::epoch),
                      record::field("key", &R::key), record::field("high", &R::high, record::DEFAULT),
                      record::field("missing", &R::missing, record::DEFAULT),
                      record::field("taken_above", &R::taken_above, record::DEFAULT)};
  }
};

struct MlsCryptoSnapshot {
  std::vector<std::pair<util::Bytes, util::Bytes>> mls_storage_entries;
  SenderKey local_sender_key;
  std::vector<std::pair<std::string, SenderKey>> sender_key_entries;
  std::vector<std::pair<std::string, std::uint64_t>> sender_key_epochs;
  std::uint64_t sender_key_epoch = 0;
  std::uint64_t send_sequence = 0;
  std::vector<std::pair<std::string, std::array<std::uint8_t, 32>>> member_wrapping_keys;
  util::Bytes signer_bytes;
  util::Bytes group_id;
  std::vector<RecvPosition> recv_sequence_tracker;
  std::array<std::uint8_t, 32> wrapping_public_key{};
  util::Bytes wrapping_secret_key;
  // Per sender, the sequence numbers below its highest that may still arrive once.
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> recv_missing;
  std::vector<PreviousKeyRecord> previous_sender_keys;
  // The receive road's per-sender order (opaque here), saved with the rest.
  util::Bytes receive_order;

  MlsCryptoSnapshot() = default;
  MlsCryptoSnapshot(const MlsCryptoSnapshot&) = delete;
  MlsCryptoSnapshot& operator=(const MlsCryptoSnapshot&) = delete;
  MlsCryptoSnapshot(MlsCryptoSnapshot&&) = default;
  MlsCryptoSnapshot& operator=(MlsCryptoSnapshot&&) = default;
  ~MlsCryptoSnapshot();

  static constexpr std::string_view record_name = "MlsCryptoSnapshot";
  static constexpr auto fields() {
    using R = MlsCryptoSnapshot;
    return std::tuple{record::field("mls_storage_entries", &R::mls_storage_entries),
                      record::field("local_sender_key", &R::local_sender_key),
                      record::field("sender_key_entries", &R::sender_key_entries),
                      record::field("sender_key_epochs", &R::sender_key_epochs, record::DEFAULT),
                      record::field("sender_key_epoch", &R::sender_key_epoch),
                      record::field("send_sequence", &R::send_sequence, record::DEFAULT),
                      record::field("member_wrapping_keys", &R::member_wrapping_keys),
                      record::field("signer_bytes", &R::signer_bytes),
                      record::field("group_id", &R::group_id),
                      record::field("recv_sequence_tracker", &R::recv_sequence_tracker, record::DEFAULT),
                      record::field("wrapping_public_key", &R::wrapping_public_key, record::DEFAULT),
                      record::field("wrapping_secret_key", &R::wrapping_secret_key, record::DEFAULT),
                      record::field("recv_missing", &R::recv_missing, record::DEFAULT),
                      record::field("previous_sender_keys", &R::previous_sender_keys, record::DEFAULT),
                      record::field("receive_order", &R::receive_order, record::BinBytesCodec{}, record::DEFAULT)};
  }
};

// Encoded into a wiping buffer (the bytes hold private keys in the clear).
tl::expected<util::SecretBytes, std::string> encode(const MlsCryptoSnapshot& snapshot);
tl::expected<MlsCryptoSnapshot, std::string> decode(util::ByteView bytes);

}  // namespace qor::runtime::crypto::mls::snapshot

template <>
struct record::Codec<qor::runtime::crypto::mls::snapshot::RecvPosition> {
  using T = qor::runtime::crypto::mls::snapshot::RecvPosition;
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o) {
    w.array_header(3);
    Codec<std::string>::write(w, v.sender, o);
    w.uint(v.epoch);
    w.uint(v.sequence);
  }
  static Status read(msgpack::Reader& r, T& out);
  static Json to_json(const T& v) { return Json::array({v.sender, v.epoch, v.sequence}); }
  static Status read_json(jsonio::Reader& r, T& out);
};
