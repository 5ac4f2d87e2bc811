#include "protocol/envelope/inner.h"

#include "common/log.h"
#include "crypto/signature.h"
#include "did/did_codec.h"
#include "msgpack/reader.h"
#include "msgpack/writer.h"
#include "primitives/primitives.h"
#include "protocol/codec/field_codecs.h"
#include "protocol/crypto/canonical.h"
#include "protocol/envelope/padding.h"
#include "protocol/envelope/wire.h"
#include "record/record.h"

namespace qor::protocol::envelope::inner {

using K = EnvelopeError::Kind;
namespace fc = field_codecs;
static_assert(MAX_PAYLOAD_LEN == fc::MAX_BOUNDED_BYTES);
using protocol::crypto::canonical::CanonicalField;

namespace {

constexpr std::array<std::string_view, 6> MESSAGE_TYPES = {"Content",  "Signaling",             "KeyDistribution",
                                                           "Recovery", "ConsistencyCheckpoint", "Heartbeat"};

record::Status read_message_type(msgpack::Reader& r, MessageType& out) {
  auto fam = r.peek_family();
  if (!fam) return record::fail(fam.error());
  auto by_name = [&](std::string_view name) -> record::Status {
    for (std::size_t i = 0; i < MESSAGE_TYPES.size(); ++i)
      if (MESSAGE_TYPES[i] == name) {
        out = static_cast<MessageType>(i);
        return {};
      }
    return record::fail(record::unknown_variant(name, MESSAGE_TYPES));
  };
  if (*fam == msgpack::Family::Str || *fam == msgpack::Family::Bin) {
    std::string name;
    bool was_str;
    if (auto s = wire::read_key(r, name, was_str); !s) return s;
    return by_name(name);
  }
  if (*fam == msgpack::Family::UInt) {
    auto v = r.read_integer();
    if (!v) return record::fail(v.error());
    if (v->u >= MESSAGE_TYPES.size())
      return record::fail(record::invalid_value("integer `" + std::to_string(v->u) + "`", "variant index 0 <= i < 6"));
    out = static_cast<MessageType>(v->u);
    return {};
  }
  if (*fam == msgpack::Family::Map) {
    auto n = r.enter_map();
    if (!n) return record::fail(n.error());
    if (*n != 1) return record::fail(record::length_mismatch(1));
    if (auto s = read_message_type(r, out); !s) return s;
    if (auto s = r.read_nil(); !s) return record::fail(s.error());
    r.leave();
    return {};
  }
  return record::fail(record::type_error_here(r, "variant identifier"));
}

record::Status read_provenance(msgpack::Reader& r, std::optional<Provenance>& out) {
  if (r.peek() == msgpack::marker::NIL) {
    out.reset();
    return r.read_nil();
  }
  auto fam = r.peek_family();
  if (!fam) return record::fail(fam.error());
  Provenance p;
  if (*fam == msgpack::Family::Array) {
    auto n = r.enter_array();
    if (!n) return record::fail(n.error());
    if (*n == 0) return record::fail(record::invalid_length(0, "struct Provenance with 2 elements"));
    if (*n > 2) return record::fail(record::length_mismatch(2));
    if (auto s = record::Codec<std::string>::read(r, p.source); !s) return s;
    if (*n == 2)
      if (auto s = fc::bounded_string_opt_codec::read(r, p.upstream_hash); !s) return s;
    r.leave();
  } else if (*fam == msgpack::Family::Map) {
    auto n = r.enter_map();
    if (!n) return record::fail(n.error());
    bool seen_source = false, seen_upstream = false;
    for (std::uint32_t i = 0; i < *n; ++i) {
      std::string key;
      bool was_str;
      if (auto s = wire::read_key(r, key, was_str); !s) return s;
      if (key == "source") {
        if (seen_source) return record::fail(record::duplicate_field("source"));
        seen_source = true;
        if (auto s = record::Codec<std::string>::read(r, p.source); !s) return s;
      } else if (key == "upstream_hash") {
        if (seen_upstream) return record::fail(record::duplicate_field("upstream_hash"));
        seen_upstream = true;
        if (auto s = fc::bounded_string_opt_codec::read(r, p.upstream_hash); !s) return s;
      } else if (auto s = r.skip(); !s) {
        return record::fail(s.error());
      }
    }
    r.leave();
    if (!seen_source) return record::fail(record::missing_field("source"));
  } else {
    return record::fail(record::type_error_here(r, "struct Provenance"));
  }
  out = std::move(p);
  return {};
}

constexpr std::array<std::string_view, 14> NAMES = {
    "version", "context_id", "sender_did", "epoch",      "generation",      "sequence",       "timestamp",
    "message_type", "payload_hash", "payload", "provenance", "provenance_hash", "signing_key_id", "signature"};
enum Field { VERSION, CONTEXT, SENDER, EPOCH, GENERATION, SEQUENCE, TIMESTAMP, TYPE, PHASH, PAYLOAD, PROV, PROVHASH,
             KEYID, SIG };

record::Status decode(msgpack::Reader& r, InnerEnvelope& e) {
  auto read_field = [&](std::size_t idx) -> record::Status {
    switch (idx) {
      case VERSION: return record::Codec<std::uint16_t>::read(r, e.version);
      case CONTEXT: return fc::bounded_string_codec::read(r, e.context_id);
      case SENDER: return fc::bounded_string_codec::read(r, e.sender_did);
      case EPOCH: return record::Codec<std::uint64_t>::read(r, e.epoch);
      case GENERATION: return record::Codec<std::uint64_t>::read(r, e.generation);
      case SEQUENCE: return record::Codec<std::uint64_t>::read(r, e.sequence);
      case TIMESTAMP: return record::Codec<std::uint64_t>::read(r, e.timestamp);
      case TYPE: return read_message_type(r, e.message_type);
      case PHASH: return fc::hash_32_codec::read(r, e.payload_hash);
      case PAYLOAD: return fc::bounded_bytes_codec::read(r, e.payload);
      case PROV: return read_provenance(r, e.provenance);
      case PROVHASH: return fc::hash_32_codec::read(r, e.provenance_hash);
      case KEYID: return record::Codec<did::SigningKeyId>::read(r, e.signing_key_id);
      default: return fc::signature_64_codec::read(r, e.signature);
    }
  };
  return wire::read_envelope_map(r, "struct InnerEnvelope", NAMES,
                                 {CONTEXT, SENDER, EPOCH, GENERATION, SEQUENCE, TIMESTAMP, PHASH, PAYLOAD, PROVHASH, SIG},
                                 e.extensions, read_field);
}

}  // namespace

std::string_view to_name(MessageType t) { return MESSAGE_TYPES[static_cast<std::size_t>(t)]; }

tl::expected<InnerEnvelope, EnvelopeError> from_bytes(util::ByteView bytes) {
  if (bytes.size() > MAX_INNER_ENVELOPE_LEN)
    return tl::unexpected(EnvelopeError::sizes(K::EnvelopeTooLarge, bytes.size(), MAX_INNER_ENVELOPE_LEN));
  msgpack::Reader r(bytes);
  InnerEnvelope e;
  if (auto s = decode(r, e); !s)
    return tl::unexpected(EnvelopeError::with_text(K::DeserializationFailed, s.error().message));
  return e;
}

tl::expected<util::Bytes, EnvelopeError> to_bytes(const InnerEnvelope& e) {
  msgpack::Writer w;
  w.map_header(13 + (e.provenance ? 1 : 0) + e.extensions.size());
  w.str("version");
  w.uint(e.version);
  w.str("context_id");
  w.str(e.context_id);
  w.str("sender_did");
  w.str(e.sender_did);
  w.str("epoch");
  w.uint(e.epoch);
  w.str("generation");
  w.uint(e.generation);
  w.str("sequence");
  w.uint(e.sequence);
  w.str("timestamp");
  w.uint(e.timestamp);
  w.str("message_type");
  w.str(to_name(e.message_type));
  w.str("payload_hash");
  w.bin(e.payload_hash);
  w.str("payload");
  w.bin(e.payload);
  if (e.provenance) {
    w.str("provenance");
    w.map_header(e.provenance->upstream_hash ? 2 : 1);
    w.str("source");
    w.str(e.provenance->source);
    if (e.provenance->upstream_hash) {
      w.str("upstream_hash");
      w.str(*e.provenance->upstream_hash);
    }
  }
  w.str("provenance_hash");
  w.bin(e.provenance_hash);
  w.str("signing_key_id");
  w.str(did::to_text(e.signing_key_id));
  w.str("signature");
  w.bin(e.signature);
  wire::write_extensions(w, e.extensions);
  if (!w.ok()) return tl::unexpected(EnvelopeError::with_text(K::SerializationFailed, w.error()->message));
  return w.take();
}

tl::expected<util::Bytes, EnvelopeError> compute_provenance_hash(const std::optional<Provenance>& provenance) {
  if (!provenance) return primitives::sha256_bytes(util::Bytes{0x00});
  msgpack::Writer w;
  w.array_header(provenance->upstream_hash ? 2 : 1);
  w.str(provenance->source);
  if (provenance->upstream_hash) w.str(*provenance->upstream_hash);
  if (!w.ok()) return tl::unexpected(EnvelopeError::with_text(K::SerializationFailed, w.error()->message));
  return primitives::sha256_bytes(w.bytes());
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
