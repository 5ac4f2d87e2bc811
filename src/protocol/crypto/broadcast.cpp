#include "protocol/crypto/broadcast.h"

#include "bytes/secret_bytes.h"
#include "common/log.h"
#include "crypto/signature.h"
#include "did/did.h"
#include "primitives/primitives.h"
#include "protocol/crypto/canonical.h"
#include "protocol/crypto/hpke.h"
#include "protocol/crypto/key_protocol.h"
#include "bytes/cursor.h"
#include "protocol/crypto/sender_keys_encrypt.h"

namespace qor::protocol::crypto::sender_keys::broadcast {

using K = SenderKeyError::Kind;
using canonical::CanonicalField;

BroadcastKey::~BroadcastKey() {
  util::secure_wipe(key_.data(), key_.size());
  util::secure_wipe(author_did_.data(), author_did_.size());
  epoch_ = 0;
}

BroadcastKey BroadcastKey::generate(std::uint64_t epoch, std::string author_did) {
  std::array<std::uint8_t, 32> k{};
  primitives::random_fill(k);
  BroadcastKey out(k, epoch, std::move(author_did));
  util::secure_wipe(k.data(), k.size());
  return out;
}

std::string BroadcastKey::debug() const {
  return "BroadcastKey { key: \"[REDACTED]\", epoch: " + std::to_string(epoch_) +
         ", author_did: " + did::quoted(author_did_) + " }";
}

void nonce_codec::write(msgpack::Writer& w, const Nonce12& v, const record::WriteOptions&) {
  w.array_header(v.size());
  for (auto b : v) w.uint(b);
}

record::Status nonce_codec::read(msgpack::Reader& r, Nonce12& out) {
  util::Bytes bytes;
  using field_codecs::Accept;
  if (auto s = field_codecs::read_flexible_bytes(r, bytes, Accept::Bin | Accept::Array, "byte array"); !s) return s;
  if (bytes.size() != out.size()) {
    return record::fail(record::custom("expected 12-byte nonce, got " + std::to_string(bytes.size()) + " bytes"));
  }
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return {};
}

tl::expected<util::Bytes, SenderKeyError> encode_broadcast_envelope(const BroadcastEnvelope& e) {
  auto b = record::to_msgpack(e);
  if (!b) return tl::unexpected(SenderKeyError::with_text(K::SerializationFailed, b.error().message));
  return std::move(*b);
}

tl::expected<BroadcastEnvelope, SenderKeyError> decode_broadcast_envelope(util::ByteView bytes) {
  auto e = record::from_msgpack<BroadcastEnvelope>(bytes);
  if (!e) return tl::unexpected(SenderKeyError::with_text(K::SerializationFailed, e.error().message));
  return std::move(*e);
}

Nonce12 generate_broadcast_nonce() {
  Nonce12 n{};
  primitives::random_fill(n);
  return n;
}

tl::expected<Hash32, SenderKeyError> compute_provenance_hash(const provenance::DataProvenance* provenance) {
  if (!provenance) return canonical::ABSENT_MARKER;
  auto bytes = provenance::positional_bytes(*provenance);
  if (!bytes)
    return tl::unexpected(SenderKeyError::with_text(K::EncryptionFailed, "provenance serialization failed: " + bytes.error()));
  return primitives::sha256(*bytes);
}

tl::expected<Hash32, SenderKeyError> build_broadcast_signing_payload(const SigningFields& f) {
  static const Hash32 none{};
  auto h = canonical::canonical_hash(
      util::as_bytes(BROADCAST_TAG),
      {CanonicalField::u16(f.version), CanonicalField::var_bytes(f.context_id),
       CanonicalField::var_bytes(f.author_did), CanonicalField::u64(f.sequence), CanonicalField::u64(f.key_epoch),
       CanonicalField::u64(f.timestamp), CanonicalField::raw(f.nonce ? util::ByteView(*f.nonce) : util::ByteView{}),
       CanonicalField::bytes32(f.provenance_hash ? *f.provenance_hash : none),
       CanonicalField::bytes32(f.content_hash ? *f.content_hash : none)});
  if (!h) return tl::unexpected(SenderKeyError::with_text(K::VerificationFailed, "canonical hash failed: " + h.error().message()));
  return *h;
}

tl::expected<Hash32, SenderKeyError> envelope_signing_hash(const BroadcastEnvelope& e) {
  auto ph = compute_provenance_hash(e.provenance ? &*e.provenance : nullptr);
  if (!ph) return tl::unexpected(ph.error());
  auto ch = primitives::sha256(e.encrypted_content);
  return build_broadcast_signing_payload(
      {e.version, e.context_id, e.author_did, e.sequence, e.key_epoch, e.timestamp, &e.nonce, &*ph, &ch});
}

tl::expected<BroadcastEnvelope, SenderKeyError> seal_broadcast(
    const BroadcastKey& key, util::ByteView content, const Nonce12& nonce, std::string_view context_id,
    std::uint64_t sequence, std::uint64_t timestamp, const std::optional<provenance::DataProvenance>& provenance,
    const Signer& sign) {
  auto aad = encrypt::build_sender_aad(util::as_bytes(context_id), util::as_bytes(key.author_did()), key.epoch(),
                                       sequence);
  auto ct = primitives::aes_gcm_seal(key.key(), nonce, aad, content);
  if (!ct) return tl::unexpected(SenderKeyError::with_text(K::EncryptionFailed, ct.error()));
  BroadcastEnvelope e;
  e.context_id = std::string(context_id);
  e.author_did = key.author_did();
  e.sequence = sequence;
  e.timestamp = timestamp;
  e.key_epoch = key.epoch();
  e.provenance = provenance;
  e.nonce = nonce;
  e.encrypted_content = std::move(*ct);
  auto digest = envelope_signing_hash(e);
  if (!digest) return tl::unexpected(digest.error());
  auto sig = sign(*digest);
  if (!sig) return tl::unexpected(SenderKeyError::with_text(K::SigningFailed, sig.error()));
  e.signature = *sig;
  return e;
}

tl::expected<VersionCheck, SenderKeyError> validate_broadcast_version(const BroadcastEnvelope& e) {
  if ((e.version >> 8) != 1)
    return tl::unexpected(SenderKeyError::numbers(K::UnsupportedBroadcastVersion, e.version, 0));
  auto minor = static_cast<std::uint8_t>(e.version & 0xff);
  if (minor != 0) {
    log::warn("qor_protocol::crypto::sender_keys::broadcast",
              "broadcast envelope minor version mismatch — operating in degraded mode",
              {{"wire_version", e.version}, {"local_version", BROADCAST_VERSION}, {"context_id", e.context_id},
               {"author_did", e.author_did}});
    return VersionCheck{true, minor};
  }
  return VersionCheck{false, 0};
}

tl::expected<void, SenderKeyError> verify_broadcast_signature(const BroadcastEnvelope& e,
                                                              util::ByteView author_public_key) {
  auto digest = envelope_signing_hash(e);
  if (!digest) return tl::unexpected(digest.error());
  auto ok = qor::crypto::verify_ed25519_signature(author_public_key, *digest, e.signature);
  if (!ok) return tl::unexpected(SenderKeyError::with_text(K::VerificationFailed, ok.error()));
  return {};
}

tl::expected<util::Bytes, SenderKeyError> decrypt_envelope(const BroadcastKey& key, const BroadcastEnvelope& e) {
  if (key.epoch() != e.key_epoch) return tl::unexpected(SenderKeyError::numbers(K::EpochMismatch, key.epoch(), e.key_epoch));
  auto aad = encrypt::build_sender_aad(util::as_bytes(e.context_id), util::as_bytes(e.author_did), e.key_epoch,
                                       e.sequence);
  auto pt = primitives::aes_gcm_open(key.key(), e.nonce, aad, e.encrypted_content);
  if (!pt) return tl::unexpected(SenderKeyError::plain(K::AuthenticationFailed));
  return std::move(*pt);
}

tl::expected<util::Bytes, SenderKeyError> open_broadcast(const BroadcastKey& key, const BroadcastEnvelope& e,
                                                         util::ByteView author_public_key) {
  if (auto v = validate_broadcast_version(e); !v) return tl::unexpected(v.error());
  if (auto s = verify_broadcast_signature(e, author_public_key); !s) return tl::unexpected(s.error());
  return decrypt_envelope(key, e);
}

tl::expected<util::Bytes, SenderKeyError> open_broadcast_trusted(const BroadcastKey& key, const BroadcastEnvelope& e) {
  if (auto v = validate_broadcast_version(e); !v) return tl::unexpected(v.error());
  return decrypt_envelope(key, e);
}

util::Bytes build_broadcast_key_hpke_info(std::string_view context_id, std::string_view author_did,
                                          std::uint64_t key_epoch) {
  util::ByteWriter w;
  w.raw("qor-broadcast-key-v1").u32_prefixed(context_id).u32_prefixed(author_did).u64(key_epoch);
  return std::move(w).take();
}

tl::expected<SealedBroadcastKey, SenderKeyError> seal_broadcast_key_to_subscriber(
    util::ByteView key, util::ByteView subscriber_public, std::string_view context_id, std::string_view author_did,
    std::uint64_t key_epoch) {
  auto s = hpke::seal(subscriber_public, build_broadcast_key_hpke_info(context_id, author_did, key_epoch),
                      key_protocol_verify::build_hpke_aad(context_id, author_did, key_epoch), key);
  if (!s) return tl::unexpected(SenderKeyError::with_text(K::HpkeEncryptionFailed, s.error().message()));
  return SealedBroadcastKey{std::move(s->enc), std::move(s->ciphertext)};
}

tl::expected<std::array<std::uint8_t, 32>, SenderKeyError> open_broadcast_key(
    util::ByteView sealed, util::ByteView enc, util::ByteView subscriber_secret, std::string_view context_id,
    std::string_view author_did, std::uint64_t key_epoch) {
  if (sealed.size() != 48)
    return tl::unexpected(SenderKeyError::with_text(
        K::HpkeDecryptionFailed,
        "sealed broadcast key ciphertext must be 48 bytes, got " + std::to_string(sealed.size())));
  auto pt = hpke::open(subscriber_secret, enc, build_broadcast_key_hpke_info(context_id, author_did, key_epoch),
                       key_protocol_verify::build_hpke_aad(context_id, author_did, key_epoch), sealed);
  if (!pt) return tl::unexpected(SenderKeyError::with_text(K::HpkeDecryptionFailed, pt.error().message()));
  auto secret = util::SecretBytes::take(*pt);
  if (secret.size() != 32)
    return tl::unexpected(SenderKeyError::with_text(
        K::HpkeDecryptionFailed, "decrypted broadcast key must be 32 bytes, got " + std::to_string(secret.size())));
  std::array<std::uint8_t, 32> out{};
  std::copy(secret.view().begin(), secret.view().end(), out.begin());
  return out;
}

}  // namespace qor::protocol::crypto::sender_keys::broadcast
