#include "protocol/envelope/inner.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "msgpack/writer.h"
#include "primitives/primitives.h"
#include "protocol/envelope/padding.h"

namespace {

using namespace qor::protocol::envelope;
using namespace qor::protocol::envelope::inner;
using qor::did::SigningKeyId;
using util::Bytes;

struct Keys {
  primitives::Ed25519KeyPair active = primitives::ed25519_generate();
  primitives::Ed25519KeyPair agent = primitives::ed25519_generate();
  Signer signer(const primitives::Ed25519KeyPair& kp) const {
    return [&kp](util::ByteView d) -> tl::expected<std::array<std::uint8_t, 64>, std::string> {
      auto s = primitives::ed25519_sign(kp.secret.view(), d);
      std::array<std::uint8_t, 64> out{};
      std::copy(s->begin(), s->end(), out.begin());
      return out;
    };
  }
};

InnerEnvelope signed_envelope(const Keys& k, SigningKeyId id = SigningKeyId::Active,
                              std::optional<Provenance> prov = Provenance{"src", "up"}) {
  auto payload = util::to_bytes("hello");
  InnerEnvelopeParams p{prov, "ctx", "did:dht:zsender", payload, 4, 5, 6, 7, 0x0100, id, MessageType::Signaling};
  auto e = sign_inner_envelope(p, k.signer(id == SigningKeyId::Active ? k.active : k.agent));
  EXPECT_TRUE(e);
  return *e;
}

TEST(InnerEnvelope, EverySignedFieldIsCovered) {
  Keys k;
  auto e = signed_envelope(k);
  ASSERT_EQ(*verify_inner_signature(e, k.active.public_key), true);
  struct Case {
    const char* what;
    std::function<void(InnerEnvelope&)> change;
  };
  std::vector<Case> cases = {
      {"context_id", [](auto& x) { x.context_id += "!"; }},
      {"sender_did", [](auto& x) { x.sender_did += "!"; }},
      {"epoch", [](auto& x) { ++x.epoch; }},
      {"generation", [](auto& x) { ++x.generation; }},
      {"sequence", [](auto& x) { ++x.sequence; }},
      {"timestamp", [](auto& x) { ++x.timestamp; }},
      {"message_type", [](auto& x) { x.message_type = MessageType::Content; }},
      {"payload_hash", [](auto& x) { x.payload_hash[0] ^= 1; }},
      {"provenance source", [](auto& x) { x.provenance->source = "other"; }},
      {"provenance upstream", [](auto& x) { x.provenance->upstream_hash.reset(); }},
      {"provenance removed", [](auto& x) { x.provenance.reset(); }},
      {"signing_key_id", [](auto& x) { x.signing_key_id = SigningKeyId::Agent; }},
      {"signature", [](auto& x) { x.signature[10] ^= 1; }},
      {"minor version", [](auto& x) { x.version = 0x0101; }},
  };
  for (const auto& c : cases) {
    auto t = e;
    c.change(t);
    auto r = verify_inner_signature(t, k.active.public_key);
    ASSERT_TRUE(r) << c.what;
    EXPECT_FALSE(*r) << c.what;
  }
  // Not signed: the stored provenance hash, the padded payload, unknown entries.
  auto t = e;
  t.provenance_hash[0] ^= 1;
  t.payload[0] ^= 1;
  t.extensions.emplace_back("x", msgpack::Value(std::uint64_t{1}));
  EXPECT_EQ(*verify_inner_signature(t, k.active.public_key), true);
  // ...the payload is caught by the receive road's integrity check instead.
  auto stripped = padding::strip_padding(t.payload);
  EXPECT_NE(primitives::sha256(*stripped), t.payload_hash);

  EXPECT_EQ(verify_inner_signature(e, Bytes(31)).error().message(),
            "verification failed: public key must be 32 bytes, got 31");
  for (std::uint16_t v : {0x0200, 0x00ff, 0x0000}) {
    t = e;
    t.version = v;
    EXPECT_EQ(verify_inner_signature(t, k.active.public_key).error().kind, EnvelopeError::Kind::UnsupportedVersion);
  }
}

TEST(InnerEnvelope, KeyLabelIsPartOfTheDigest) {
  Keys k;
  auto agent = signed_envelope(k, SigningKeyId::Agent);
  EXPECT_TRUE(*verify_inner_signature(agent, k.agent.public_key));
  agent.signing_key_id = SigningKeyId::Active;
  EXPECT_FALSE(*verify_inner_signature(agent, k.active.public_key));
  EXPECT_FALSE(*verify_inner_signature(agent, k.agent.public_key));
}

TEST(InnerEnvelope, ProvenanceHashes) {
  EXPECT_EQ(util::hex_encode(*compute_provenance_hash(std::nullopt)),
            "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
  EXPECT_EQ(*compute_provenance_hash(Provenance{"x", std::nullopt}), primitives::sha256_bytes(Bytes{0x91, 0xa1, 0x78}));
  EXPECT_NE(*compute_provenance_hash(Provenance{"x", "y"}), *compute_provenance_hash(Provenance{"x", std::nullopt}));
  // "#agent" contributes 00 00 00 06 and its letters.
  InnerEnvelopeParams p;
  p.signing_key_id = SigningKeyId::Agent;
  Bytes h32(32);
  auto with_agent = compute_canonical_hash(p, h32, h32);
  p.signing_key_id = SigningKeyId::Active;
  EXPECT_NE(*with_agent, *compute_canonical_hash(p, h32, h32));
}

TEST(InnerEnvelope, WireRoundTripDefaultsAndLimits) {
  Keys k;
  auto e = signed_envelope(k);
  e.extensions.emplace_back("future", msgpack::Value(msgpack::Array{msgpack::Value("a"), msgpack::Value(1)}));
  auto bytes = to_bytes(e);
  ASSERT_TRUE(bytes);
  EXPECT_EQ((*bytes)[0], 0x8f);  // 14 known entries + 1 unknown
  auto back = from_bytes(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
  EXPECT_EQ(*to_bytes(*back), *bytes);
  EXPECT_TRUE(*verify_inner_signature(*back, k.active.public_key));

  // Minimal map: defaults for version, message_type and signing_key_id.
  auto minimal = [](std::string ctx, bool with_sig = true) {
    msgpack::Writer w;
    w.map_header(with_sig ? 10 : 9);
    w.str("context_id"); w.str(ctx);
    w.str("sender_did"); w.str("d");
    for (auto f : {"epoch", "generation", "sequence", "timestamp"}) { w.str(f); w.uint(1); }
    w.str("payload_hash"); w.bin(Bytes(32));
    w.str("payload"); w.bin(Bytes(4));
    w.str("provenance_hash"); w.bin(Bytes(32));
    if (with_sig) { w.str("signature"); w.bin(Bytes(64)); }
    return w.take();
  };
  auto m = from_bytes(minimal("c"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, 0x0100);
  EXPECT_EQ(m->message_type, MessageType::Content);
  EXPECT_EQ(m->signing_key_id, SigningKeyId::Active);
  EXPECT_TRUE(from_bytes(minimal(std::string(1024, 'c'))));
  EXPECT_EQ(from_bytes(minimal(std::string(1025, 'c'))).error().message(),
            "deserialization failed: string field exceeds 1024 byte limit (got 1025 bytes)");
  EXPECT_EQ(from_bytes(minimal("c", false)).error().message(), "deserialization failed: missing field `signature`");
  EXPECT_EQ(from_bytes(Bytes(589'825)).error().message(), "envelope too large: 589825 bytes, maximum is 589824");
}

}  // namespace
