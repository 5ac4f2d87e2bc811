#include "protocol/envelope/inner.h"

#include "common/log.h"
#include "crypto/signature.h"
#include "did/did_codec.h"
#include "msgpack/reader.h"
#include "msgpack/writer.h"
#include "primitives/primitives.h"
#include "primitives/primitives.h"
#include "protocol/codec/field_codecs.h"
#include "protocol/crypto/canonical.h"
#include "protocol/envelope/padding.h"
#include "protocol/envelope/records.h"
#include "record/record.h"

namespace qor::protocol::envelope::inner {

using K = EnvelopeError::Kind;
namespace fc = field_codecs;
static_assert(MAX_PAYLOAD_LEN == fc::MAX_BOUNDED_BYTES);
using protocol::crypto::canonical::CanonicalField;


std::string_view to_name(MessageType t) { return detail::MESSAGE_TYPE_NAMES[static_cast<std::size_t>(t)]; }

tl::expected<InnerEnvelope, EnvelopeError> from_bytes(util::ByteView bytes) {
  if (bytes.size() > MAX_INNER_ENVELOPE_LEN)
    return tl::unexpected(EnvelopeError::sizes(K::EnvelopeTooLarge, bytes.size(), MAX_INNER_ENVELOPE_LEN));
  msgpack::Reader r(bytes);
  InnerEnvelope e;
  if (auto s = record::read_msgpack(r, e); !s)
    return tl::unexpected(EnvelopeError::with_text(K::DeserializationFailed, s.error().message));
  return e;
}

tl::expected<util::Bytes, EnvelopeError> to_bytes(const InnerEnvelope& e) {
  auto bytes = record::to_msgpack(e);
  if (!bytes) return tl::unexpected(EnvelopeError::with_text(K::SerializationFailed, bytes.error().message));
  return std::move(*bytes);
}

tl::expected<util::Bytes, EnvelopeError> compute_provenance_hash(const std::optional<Provenance>& provenance) {
  if (!provenance) return primitives::sha256_bytes(util::Bytes{0x00});
  // The positional form: source, then the upstream hash when there is one.
  auto bytes = record::to_msgpack(*provenance, {record::Form::Positional});
  if (!bytes) return tl::unexpected(EnvelopeError::with_text(K::SerializationFailed, bytes.error().message));
  return primitives::sha256_bytes(*bytes);
}

tl::expected<util::Bytes, EnvelopeError> compute_canonical_hash(const InnerEnvelopeParams& p,
                                                                util::ByteView payload_hash,
                                                                util::ByteView provenance_hash) {
  auto h = protocol::crypto::canonical::canonical_hash(
      util::as_bytes(INNER_ENVELOPE_TAG),
      {CanonicalField::u16(p.version), CanonicalField::u8(static_cast<std::uint8_t>(p.message_type)),
       CanonicalField::var_bytes(p.context_id), CanonicalField::var_bytes(p.sender_did),
       CanonicalField::u64(p.epoch), CanonicalField::u64(p.generation), CanonicalField::u64(p.sequence),
       CanonicalField::u64(p.timestamp), CanonicalField::var_bytes(payload_hash),
       CanonicalField::var_bytes(provenance_hash), CanonicalField::var_bytes(did::to_text(p.signing_key_id))});
  if (!h) return tl::unexpected(EnvelopeError::with_text(K::SerializationFailed, h.error().message()));
  return util::Bytes(h->begin(), h->end());
}

tl::expected<bool, EnvelopeError> verify_inner_signature(const InnerEnvelope& e, util::ByteView public_key) {
  auto prov_hash = compute_provenance_hash(e.provenance);
  if (!prov_hash) return tl::unexpected(EnvelopeError::with_text(K::VerificationFailed, prov_hash.error().message()));
  if ((e.version >> 8) != 1) return tl::unexpected(EnvelopeError::unsupported_version(e.version));
  auto minor = static_cast<std::uint8_t>(e.version & 0xff);
  if (minor != 0)
    log::warn("qor_protocol::envelope::inner",
              "inner envelope minor version mismatch during signature verification — operating in degraded mode",
              {{"wire_version", version_hex(e.version)}, {"local_version", version_hex(INNER_VERSION)},
               {"local_minor", std::uint64_t{0}}, {"remote_minor", std::uint64_t{minor}}});
  InnerEnvelopeParams p{e.provenance, e.context_id, e.sender_did, {}, e.epoch, e.generation, e.sequence,
                        e.timestamp, e.version, e.signing_key_id, e.message_type};
  auto digest = compute_canonical_hash(p, e.payload_hash, *prov_hash);
  if (!digest) return tl::unexpected(EnvelopeError::with_text(K::VerificationFailed, digest.error().message()));
  auto ok = qor::crypto::verify_ed25519_signature(public_key, *digest, e.signature);
  if (ok) return true;
  if (ok.error().rfind("signature verification failed", 0) == 0) return false;
  return tl::unexpected(EnvelopeError::with_text(K::VerificationFailed, ok.error()));
}

Signer seed_signer(const util::SecretBytes& seed) {
  return [&seed](util::ByteView digest) -> tl::expected<std::array<std::uint8_t, 64>, std::string> {
    auto sig = primitives::ed25519_sign(seed.view(), digest);
    if (!sig) return tl::unexpected(sig.error());
    std::array<std::uint8_t, 64> out{};
    std::copy(sig->begin(), sig->end(), out.begin());
    return out;
  };
}

tl::expected<InnerEnvelope, EnvelopeError> sign_inner_envelope(const InnerEnvelopeParams& params, const Signer& sign) {
  InnerEnvelopeParams p = params;
  p.version = INNER_VERSION;
  auto payload_hash = primitives::sha256(p.payload);
  auto prov_hash = compute_provenance_hash(p.provenance);
  if (!prov_hash) return tl::unexpected(prov_hash.error());
  auto digest = compute_canonical_hash(p, payload_hash, *prov_hash);
  if (!digest) return tl::unexpected(digest.error());
  auto sig = sign(*digest);
  if (!sig) return tl::unexpected(EnvelopeError::with_text(K::SigningFailed, sig.error()));
  auto padded = padding::pad_to_bucket(p.payload);
  if (!padded) return tl::unexpected(padded.error());
  InnerEnvelope e;
  e.version = INNER_VERSION;
  e.context_id = std::string(p.context_id);
  e.sender_did = std::string(p.sender_did);
  e.epoch = p.epoch;
  e.generation = p.generation;
  e.sequence = p.sequence;
  e.timestamp = p.timestamp;
  e.message_type = p.message_type;
  e.payload_hash = payload_hash;
  e.payload = std::move(*padded);
  e.provenance = p.provenance;
  std::copy(prov_hash->begin(), prov_hash->end(), e.provenance_hash.begin());
  e.signing_key_id = p.signing_key_id;
  e.signature = *sig;
  return e;
}

}  // namespace qor::protocol::envelope::inner
