#include "protocol/crypto/broadcast.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "common/log.h"
#include "primitives/primitives.h"
#include "protocol/crypto/key_protocol.h"

namespace {

using namespace qor::protocol::crypto::sender_keys;
using namespace qor::protocol::crypto::sender_keys::broadcast;
using K_BROADCAST = SenderKeyError::Kind;
namespace prov = qor::protocol::provenance;

struct Author {
  primitives::Ed25519KeyPair id = primitives::ed25519_generate();
  BroadcastKey key = BroadcastKey::generate(3, "did:dht:zauthor");
  Signer signer() const {
    return [this](util::ByteView d) -> tl::expected<Signature64, std::string> {
      auto s = primitives::ed25519_sign(id.secret.view(), d);
      Signature64 out{};
      std::copy(s->begin(), s->end(), out.begin());
      return out;
    };
  }
  BroadcastEnvelope publish(std::string_view content, std::optional<prov::DataProvenance> p = std::nullopt) const {
    auto e = seal_broadcast(key, util::as_bytes(content), generate_broadcast_nonce(), "ctx", 9, 1000, p, signer());
    EXPECT_TRUE(e);
    return *e;
  }
};

TEST(Broadcast, SubscriberOpensAndEveryCoveredFieldIsChecked) {
  Author a;
  prov::DataProvenance p;
  p.source_context = "src";
  auto e = a.publish("hello", p);
  EXPECT_EQ(util::to_string(*open_broadcast(a.key, e, a.id.public_key)), "hello");

  struct Case {
    const char* what;
    std::function<void(BroadcastEnvelope&)> change;
  };
  std::vector<Case> cases = {
      {"context_id", [](auto& x) { x.context_id = "other"; }},
      {"author_did", [](auto& x) { x.author_did = "did:dht:zother"; }},
      {"sequence", [](auto& x) { ++x.sequence; }},
      {"timestamp", [](auto& x) { ++x.timestamp; }},
      {"key_epoch", [](auto& x) { ++x.key_epoch; }},
      {"provenance", [](auto& x) { x.provenance->source_context = "forged"; }},
      {"nonce", [](auto& x) { x.nonce[0] ^= 1; }},
      {"signature", [](auto& x) { x.signature[0] ^= 1; }},
      {"encrypted_content", [](auto& x) { x.encrypted_content[0] ^= 1; }},
  };
  for (const auto& c : cases) {
    auto t = e;
    c.change(t);
    auto r = open_broadcast(a.key, t, a.id.public_key);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message().rfind("verification failed: signature verification failed: ", 0), 0u) << c.what;
  }
}

// A subscriber holds the content key too; it can encrypt content of its own
// that decrypts fine, but the author's signature no longer covers it.
TEST(Broadcast, SubscriberCannotReplaceContentUnderTheAuthorsSignature) {
  Author a;
  auto e = a.publish("original");
  auto forged = e;
  auto again = seal_broadcast(a.key, util::as_bytes("forged!!"), e.nonce, e.context_id, e.sequence, e.timestamp,
                              e.provenance, [](util::ByteView) -> tl::expected<Signature64, std::string> {
                                return Signature64{};
                              });
  forged.encrypted_content = again->encrypted_content;
  EXPECT_EQ(util::to_string(*decrypt_envelope(a.key, forged)), "forged!!");  // the AEAD alone accepts it
  EXPECT_FALSE(open_broadcast(a.key, forged, a.id.public_key));
  EXPECT_FALSE(verify_broadcast_signature(forged, a.id.public_key));
}

TEST(Broadcast, DecryptionBindingAndVersions) {
  Author a;
  auto e = a.publish("x");
  BroadcastKey other_epoch(std::array<std::uint8_t, 32>{}, 4, "did:dht:zauthor");
  EXPECT_EQ(decrypt_envelope(other_epoch, e).error().message(), "epoch mismatch: key epoch 4, envelope epoch 3");
  for (auto change : std::vector<std::function<void(BroadcastEnvelope&)>>{
           [](auto& x) { x.context_id = "c2"; }, [](auto& x) { x.author_did = "d2"; }, [](auto& x) { ++x.sequence; }}) {
    auto t = e;
    change(t);
    EXPECT_EQ(open_broadcast_trusted(a.key, t).error().kind, K_BROADCAST::AuthenticationFailed);
  }
  auto t = e;
  t.timestamp = 1;
  t.signature = {};
  EXPECT_TRUE(open_broadcast_trusted(a.key, t));  // trusted opening checks no signature

  auto sink = std::make_shared<qor::log::MemorySink>();
  qor::log::set_sink(sink);
  t.version = 0x0101;
  EXPECT_TRUE(validate_broadcast_version(t)->degraded);
  for (std::uint16_t v : {0x0200, 0x00ff}) {
    t.version = v;
    EXPECT_EQ(open_broadcast_trusted(a.key, t).error().message(),
              "unsupported broadcast envelope version: " + std::string(v == 0x0200 ? "0x0200" : "0x00ff"));
  }
  qor::log::set_sink(nullptr);
  EXPECT_EQ(sink->entries().size(), 1u);
  EXPECT_EQ(util::hex_encode(*compute_provenance_hash(nullptr)),
            "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

TEST(Broadcast, WireFormRoundTrip) {
  Author a;
  prov::DataProvenance p;
  p.source_context = "s";
  p.counterparties = {qor::did::DID::from("did:x")};
  p.discovery_method = prov::Registry{{"reg"}};
  for (auto prov_opt : {std::optional<prov::DataProvenance>{}, std::optional<prov::DataProvenance>{p}}) {
    auto e = a.publish("content", prov_opt);
    auto bytes = encode_broadcast_envelope(e);
    ASSERT_TRUE(bytes);
    EXPECT_EQ((*bytes)[0], 0x8a);
    auto back = decode_broadcast_envelope(*bytes);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, e);
    // signature as bin 8 of 64; nonce as an array of 12 integers
    auto hex = util::hex_encode(*bytes);
    EXPECT_NE(hex.find(util::hex_encode(util::as_bytes("signature")) + "c440"), std::string::npos);
    EXPECT_NE(hex.find(util::hex_encode(util::as_bytes("nonce")) + "9c"), std::string::npos);
    auto positional = record::to_msgpack(e, {record::Form::Positional});
    EXPECT_EQ(*decode_broadcast_envelope(*positional), e);
  }
}

TEST(Broadcast, KeySealedToOneSubscriber) {
  auto wk = key_protocol_verify::generate_wrapping_keypair();
  std::array<std::uint8_t, 32> key;
  primitives::random_fill(key);
  EXPECT_EQ(build_broadcast_key_hpke_info("", "", 0).size(), 36u);
  auto s = seal_broadcast_key_to_subscriber(key, wk.public_key, "ctx", "did:a", 5);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ciphertext.size(), 48u);
  EXPECT_EQ(*open_broadcast_key(s->ciphertext, s->enc, wk.secret.view(), "ctx", "did:a", 5), key);
  struct Case {
    const char* ctx;
    const char* did;
    std::uint64_t epoch;
  };
  for (auto c : {Case{"ctx2", "did:a", 5}, Case{"ctx", "did:b", 5}, Case{"ctx", "did:a", 6}})
    EXPECT_EQ(open_broadcast_key(s->ciphertext, s->enc, wk.secret.view(), c.ctx, c.did, c.epoch).error().kind,
              K_BROADCAST::HpkeDecryptionFailed);
  util::Bytes short_ct(s->ciphertext.begin(), s->ciphertext.end() - 1);
  EXPECT_EQ(open_broadcast_key(short_ct, s->enc, wk.secret.view(), "ctx", "did:a", 5).error().message(),
            "HPKE decryption failed: sealed broadcast key ciphertext must be 48 bytes, got 47");

  BroadcastKey k(key, 5, "did:a");
  auto shown = k.debug();
  EXPECT_EQ(shown, "BroadcastKey { key: \"[REDACTED]\", epoch: 5, author_did: \"did:a\" }");
}

}  // namespace
