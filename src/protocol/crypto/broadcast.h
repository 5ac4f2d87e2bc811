#pragma once
// Broadcast contexts: each author encrypts under its own broadcast key and
// signs what it publishes; subscribers receive the key HPKE-sealed to them.
//
// The author's signature covers the SHA-256 of the encrypted content as well
// as the header fields. Every subscriber holds the content key, so without
// that binding any subscriber could put content of its own under the author's
// signature; opening therefore checks the signature before decrypting.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "protocol/crypto/sender_keys.h"
#include "protocol/codec/field_codecs.h"
#include "protocol/provenance/provenance.h"

namespace qor::protocol::crypto::sender_keys::broadcast {

inline constexpr std::uint16_t BROADCAST_VERSION = 0x0100;
inline constexpr std::string_view BROADCAST_TAG = "QOR-BROADCAST-ENVELOPE-V1:";

using Nonce12 = std::array<std::uint8_t, 12>;
using Hash32 = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;

// The envelope's nonce: written as an array of its 12 byte values; read from a
// bin of any length or an array of integers, then refused unless 12 bytes:
//   "expected 12-byte nonce, got 11 bytes"
struct nonce_codec {
  static void write(msgpack::Writer& w, const Nonce12& v, const record::WriteOptions&);
  static record::Status read(msgpack::Reader& r, Nonce12& out);
  static record::Json to_json(const Nonce12& v) { return field_codecs::detail::bytes_json(v); }
};

// Content up to the bounded-bytes limit; an envelope with more content is
// refused on writing too, since no reader would take it back.
struct BroadcastEnvelope {
  std::uint16_t version = BROADCAST_VERSION;
  std::string context_id;
  std::string author_did;
  std::uint64_t sequence = 0;
  std::uint64_t timestamp = 0;
  std::uint64_t key_epoch = 0;
  std::optional<provenance::DataProvenance> provenance;
  Signature64 signature{};
  Nonce12 nonce{};
  util::Bytes encrypted_content;
  bool operator==(const BroadcastEnvelope&) const = default;

  static constexpr std::string_view record_name = "BroadcastEnvelope";
  static constexpr auto fields() {
    using E = BroadcastEnvelope;
    namespace fc = field_codecs;
    return std::tuple{record::field("version", &E::version),
                      record::field("context_id", &E::context_id),
                      record::field("author_did", &E::author_did),
                      record::field("sequence", &E::sequence),
                      record::field("timestamp", &E::timestamp),
                      record::field("key_epoch", &E::key_epoch),
                      record::field("provenance", &E::provenance),
                      record::field("signature", &E::signature, fc::signature_64_codec{}),
                      record::field("nonce", &E::nonce, nonce_codec{}),
                      record::field("encrypted_content", &E::encrypted_content, fc::bounded_bytes_codec{})};
  }
};

// Named map on writing; map or positional array on reading.
tl::expected<util::Bytes, SenderKeyError> encode_broadcast_envelope(const BroadcastEnvelope& envelope);
tl::expected<BroadcastEnvelope, SenderKeyError> decode_broadcast_envelope(util::ByteView bytes);

// One author's key for one key epoch; wiped on release, never printed.
class BroadcastKey {
 public:
  BroadcastKey(const std::array<std::uint8_t, 32>& key, std::uint64_t epoch, std::string author_did)
      : key_(key), epoch_(epoch), author_did_(std::move(author_did)) {}
  BroadcastKey(const BroadcastKey&) = default;
  BroadcastKey& operator=(const BroadcastKey&) = default;
  ~BroadcastKey();
  static BroadcastKey generate(std::uint64_t epoch, std::string author_did);

  util::ByteView key() const { return key_; }
  std::uint64_t epoch() const { return epoch_; }
  const std::string& author_did() const { return author_did_; }
  // BroadcastKey { key: "[REDACTED]", epoch: .., author_did: ".." }
  std::string debug() const;
  friend std::ostream& operator<<(std::ostream& os, const BroadcastKey& k) { return os << k.debug(); }

 private:
  std::array<std::uint8_t, 32> key_;
  std::uint64_t epoch_;
  std::string author_did_;
};

Nonce12 generate_broadcast_nonce();

// SHA-256 of the positional MessagePack form, or of the byte 0x00 when absent.
tl::expected<Hash32, SenderKeyError> compute_provenance_hash(const provenance::DataProvenance* provenance);

struct SigningFields {
  std::uint16_t version = BROADCAST_VERSION;
  std::string_view context_id;
  std::string_view author_did;
  std::uint64_t sequence = 0;
  std::uint64_t key_epoch = 0;
  std::uint64_t timestamp = 0;
  const Nonce12* nonce = nullptr;
  const Hash32* provenance_hash = nullptr;
  const Hash32* content_hash = nullptr;  // SHA-256 of encrypted_content
};
tl::expected<Hash32, SenderKeyError> build_broadcast_signing_payload(const SigningFields& fields);
// The signing hash of a whole envelope, as a verifier rebuilds it.
tl::expected<Hash32, SenderKeyError> envelope_signing_hash(const BroadcastEnvelope& envelope);

// Signs a 32-byte digest with the author's key (key custody, in the system).
using Signer = std::function<tl::expected<Signature64, std::string>(util::ByteView digest)>;

// Encrypts, then has the author sign the hash that covers the ciphertext.
tl::expected<BroadcastEnvelope, SenderKeyError> seal_broadcast(
    const BroadcastKey& key, util::ByteView content, const Nonce12& nonce, std::string_view context_id,
    std::uint64_t sequence, std::uint64_t timestamp, const std::optional<provenance::DataProvenance>& provenance,
    const Signer& sign);

struct VersionCheck {
  bool degraded;
  std::uint8_t minor;
};
tl::expected<VersionCheck, SenderKeyError> validate_broadcast_version(const BroadcastEnvelope& envelope);
// Checks the author's signature over the envelope, content hash included.
tl::expected<void, SenderKeyError> verify_broadcast_signature(const BroadcastEnvelope& envelope,
                                                              util::ByteView author_public_key);
tl::expected<util::Bytes, SenderKeyError> decrypt_envelope(const BroadcastKey& key, const BroadcastEnvelope& envelope);
// Version, signature, then decryption: the subscriber's way of opening.
tl::expected<util::Bytes, SenderKeyError> open_broadcast(const BroadcastKey& key, const BroadcastEnvelope& envelope,
                                                         util::ByteView author_public_key);
// Version and decryption only, for a node serving content it stored itself.
tl::expected<util::Bytes, SenderKeyError> open_broadcast_trusted(const BroadcastKey& key,
                                                                 const BroadcastEnvelope& envelope);

util::Bytes build_broadcast_key_hpke_info(std::string_view context_id, std::string_view author_did,
                                          std::uint64_t key_epoch);
struct SealedBroadcastKey {
  util::Bytes enc;
  util::Bytes ciphertext;
};
tl::expected<SealedBroadcastKey, SenderKeyError> seal_broadcast_key_to_subscriber(
    util::ByteView key, util::ByteView subscriber_public, std::string_view context_id, std::string_view author_did,
    std::uint64_t key_epoch);
tl::expected<std::array<std::uint8_t, 32>, SenderKeyError> open_broadcast_key(
    util::ByteView sealed, util::ByteView enc, util::ByteView subscriber_secret, std::string_view context_id,
    std::string_view author_did, std::uint64_t key_epoch);

}  // namespace qor::protocol::crypto::sender_keys::broadcast
