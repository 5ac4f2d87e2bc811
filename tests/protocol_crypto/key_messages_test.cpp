#include "protocol/crypto/key_messages.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "msgpack/writer.h"
#include "protocol/crypto/key_protocol.h"

namespace {

using namespace qor::protocol::crypto::sender_keys;
using namespace qor::protocol::crypto::sender_keys::key_protocol_verify;
using Msg = SenderKeyDistributionMessage;
using util::Bytes;

SenderKeyResponse response(std::string did = std::string(60, 'd')) {
  SenderKeyResponse r;
  r.sender_did = std::move(did);
  r.epoch = 5;
  r.hpke_sealed_key.fill(0xab);
  r.ephemeral_pubkey.fill(0xcd);
  return r;
}

TEST(SenderKeyDistributionMessage, RoundTripOfEachKind) {
  SenderKeyRequest req{"did:r", "did:s", 3, {}, {}, 77, {}};
  req.nonce.fill(9);
  BlockNotification block{"mute", "did:a", "did:b", qor::did::SigningKeyId::Agent, 5, {}};
  SenderKeyEpochAdvance adv{"did:s", 8, qor::did::SigningKeyId::Active, {}};
  struct Case {
    Msg msg;
    std::uint8_t header;
  };
  for (const auto& c : {Case{adv, 0x85}, Case{req, 0x88}, Case{response(), 0x86}, Case{block, 0x87}}) {
    auto bytes = c.msg.to_bytes();
    ASSERT_TRUE(bytes);
    EXPECT_EQ((*bytes)[0], c.header);
    EXPECT_EQ(util::hex_encode(Bytes(bytes->begin() + 1, bytes->begin() + 10)),
              "a8" + util::hex_encode(util::as_bytes("msg_type")));
    auto back = Msg::from_bytes(*bytes);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.msg);
  }
  // A key_response with a 60-character DID and a small epoch is 252 bytes.
  auto bytes = *Msg(response()).to_bytes();
  EXPECT_EQ(bytes.size(), 252u);
  EXPECT_EQ(util::hex_encode(Bytes(bytes.begin(), bytes.begin() + 34)),
            "86a8" + util::hex_encode(util::as_bytes("msg_type")) + "ac" +
                util::hex_encode(util::as_bytes("key_response")) + "aa" + util::hex_encode(util::as_bytes("sender_did")));
}

using W = std::function<void(msgpack::Writer&)>;
Bytes build(std::size_t n, W body) {
  msgpack::Writer w;
  w.map_header(n);
  body(w);
  return w.take();
}
void resp_fields(msgpack::Writer& w, std::size_t sealed_len = 48, bool with_epoch = true) {
  w.str("sender_did"); w.str("did:s");
  if (with_epoch) { w.str("epoch"); w.uint(5); }
  w.str("hpke_sealed_key");
  w.array_header(sealed_len);
  for (std::size_t i = 0; i < sealed_len; ++i) w.uint(200);
  w.str("ephemeral_pubkey"); w.bin(Bytes(32, 1));
  w.str("request_nonce"); w.bin(Bytes(16));
}

TEST(SenderKeyDistributionMessage, ReadingRules) {
  struct Case {
    const char* what;
    Bytes input;
    std::string error;  // empty: decodes
  };
  std::vector<Case> cases = {
      {"tag last", build(6, [](auto& w) { resp_fields(w); w.str("msg_type"); w.str("key_response"); }), ""},
      {"tag as index", build(6, [](auto& w) { w.str("msg_type"); w.uint(2); resp_fields(w); }), ""},
      {"unknown entry skipped",
       build(7, [](auto& w) { w.str("msg_type"); w.str("key_response"); w.str("zz"); w.uint(1); resp_fields(w); }), ""},
      {"no tag", build(5, [](auto& w) { resp_fields(w); }), "serialization failed: missing field `msg_type`"},
      {"tag twice",
       build(7, [](auto& w) { w.str("msg_type"); w.uint(2); w.str("msg_type"); w.uint(2); resp_fields(w); }),
       "serialization failed: duplicate field `msg_type`"},
      {"index 4", build(6, [](auto& w) { w.str("msg_type"); w.uint(4); resp_fields(w); }),
       "serialization failed: invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"47-byte sealed key", build(6, [](auto& w) { w.str("msg_type"); w.uint(2); resp_fields(w, 47); }),
       "serialization failed: expected 48-byte HPKE sealed key, got 47 bytes"},
      {"second epoch",
       build(7, [](auto& w) { w.str("msg_type"); w.uint(2); resp_fields(w); w.str("epoch"); w.uint(6); }),
       "serialization failed: duplicate field `epoch`"},
      {"missing epoch", build(5, [](auto& w) { w.str("msg_type"); w.uint(2); resp_fields(w, 48, false); }),
       "serialization failed: missing field `epoch`"},
  };
  for (const auto& c : cases) {
    auto r = Msg::from_bytes(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      EXPECT_TRUE(std::holds_alternative<SenderKeyResponse>(*r)) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
  }
  // Positional: the kind, then exactly the record's fields.
  auto positional = [](std::size_t n_fields) {
    msgpack::Writer w;
    w.array_header(1 + n_fields);
    w.str("key_response");
    w.str("did:s");
    w.uint(5);
    if (n_fields > 2) w.bin(Bytes(48));
    if (n_fields > 3) w.bin(Bytes(32));
    if (n_fields > 4) w.bin(Bytes(16));
    if (n_fields > 5) w.uint(0);
    return w.take();
  };
  EXPECT_TRUE(Msg::from_bytes(positional(5)));
  EXPECT_FALSE(Msg::from_bytes(positional(4)));
  EXPECT_FALSE(Msg::from_bytes(positional(6)));
  // epoch_advance: the key reference defaults in a map, not positionally.
  auto adv_map = build(4, [](auto& w) {
    w.str("msg_type"); w.str("epoch_advance"); w.str("sender_did"); w.str("d"); w.str("epoch"); w.uint(1);
    w.str("signature"); w.bin(Bytes(64));
  });
  EXPECT_EQ(std::get<SenderKeyEpochAdvance>(*Msg::from_bytes(adv_map)).signer_key_ref, qor::did::SigningKeyId::Active);
  msgpack::Writer pos;
  pos.array_header(4);
  pos.str("epoch_advance"); pos.str("d"); pos.uint(1); pos.bin(Bytes(64));
  EXPECT_FALSE(Msg::from_bytes(pos.take()));

  auto ok = *Msg(response()).to_bytes();
  ok.push_back(0xc1);  // trailing bytes are ignored
  EXPECT_TRUE(Msg::from_bytes(ok));
  EXPECT_EQ(Msg::from_bytes(Bytes(65'537)).error().message(), "message too large: 65537 bytes (max 65536)");
  EXPECT_NE(Msg::from_bytes(Bytes(65'536)).error().kind, SenderKeyError::Kind::MessageTooLarge);
}

// The response's sender is taken from the authenticated MLS sender, never from
// the body alone: a member cannot pass its own key off as another member's.
TEST(SenderKeyDistributionMessage, KeyResponseBoundToAuthenticatedSender) {
  auto wk = generate_wrapping_keypair();
  auto key = SenderKey::generate();
  auto sealed = *hpke_seal_sender_key(key, wk.public_key, "ctx", "did:mallory", 2);
  SenderKeyResponse r;
  r.sender_did = "did:mallory";
  r.epoch = 2;
  std::copy(sealed.ciphertext.begin(), sealed.ciphertext.end(), r.hpke_sealed_key.begin());
  std::copy(sealed.enc.begin(), sealed.enc.end(), r.ephemeral_pubkey.begin());
  Msg m(r);
  EXPECT_EQ(*accept_key_response(m, "did:mallory", "ctx", wk.secret.view()), key);
  EXPECT_EQ(accept_key_response(m, "did:alice", "ctx", wk.secret.view()).error().kind,
            SenderKeyError::Kind::VerificationFailed);
  // Relabelled as alice's, it no longer opens: the seal is bound to its sender.
  r.sender_did = "did:alice";
  EXPECT_EQ(accept_key_response(Msg(r), "did:alice", "ctx", wk.secret.view()).error().kind,
            SenderKeyError::Kind::HpkeDecryptionFailed);
}

}  // namespace
