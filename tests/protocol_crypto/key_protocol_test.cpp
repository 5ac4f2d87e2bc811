#include "protocol/crypto/key_protocol.h"

#include <gtest/gtest.h>

#include "protocol/crypto/hpke.h"
#include "protocol/crypto/nonce_dedup.h"

namespace {

using namespace qor::protocol::crypto::sender_keys;
using namespace qor::protocol::crypto::sender_keys::key_protocol_verify;

TEST(SenderKeyProtocol, InfoAndAadLengths) {
  EXPECT_EQ(build_hpke_info("", "", 7).size(), 33u);
  EXPECT_EQ(build_hpke_aad("", "", 7).size(), 16u);
  std::string ctx(64, 'a'), did(60, 'd');
  EXPECT_EQ(build_hpke_info(ctx, did, 1).size(), 157u);
  EXPECT_EQ(build_hpke_aad(ctx, did, 1).size(), 140u);
}

TEST(SenderKeyProtocol, SealedKeyOpensOnlyUnderItsBinding) {
  auto wk = generate_wrapping_keypair();
  auto key = SenderKey::generate();
  auto s = hpke_seal_sender_key(key, wk.public_key, "ctx", "did:alice", 5);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ciphertext.size(), 48u);
  EXPECT_EQ(s->enc.size(), 32u);
  EXPECT_NE(hpke_seal_sender_key(key, wk.public_key, "ctx", "did:alice", 5)->enc, s->enc);
  EXPECT_EQ(*hpke_open_sender_key(s->ciphertext, s->enc, wk.secret.view(), "ctx", "did:alice", 5), key);
  struct Case {
    const char* ctx;
    const char* did;
    std::uint64_t epoch;
  };
  for (auto c : {Case{"ctx", "did:alice", 6}, Case{"ctx2", "did:alice", 5}, Case{"ctx", "did:bob", 5}}) {
    auto r = hpke_open_sender_key(s->ciphertext, s->enc, wk.secret.view(), c.ctx, c.did, c.epoch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("HPKE decryption failed: HPKE open failed: ", 0), 0u);
  }
  // A sealed plaintext of the wrong length is refused after opening.
  auto short_key = qor::protocol::crypto::hpke::seal(wk.public_key, build_hpke_info("ctx", "d", 1),
                                                     build_hpke_aad("ctx", "d", 1), util::Bytes(31, 1));
  auto r = hpke_open_sender_key(short_key->ciphertext, short_key->enc, wk.secret.view(), "ctx", "d", 1);
  EXPECT_EQ(r.error().message(), "HPKE decryption failed: decrypted key must be 32 bytes, got 31");
  // A zero wrapping key is refused when sealing.
  auto z = hpke_seal_sender_key(key, util::Bytes(32, 0), "ctx", "d", 1);
  EXPECT_EQ(z.error().message().rfind("HPKE encryption failed: invalid HPKE key material: ", 0), 0u);
}

Nonce16 nonce(std::uint32_t i) {
  Nonce16 n{};
  for (int b = 0; b < 4; ++b) n[b] = static_cast<std::uint8_t>(i >> (8 * b));
  return n;
}

TEST(NonceDedup, TimelineWithTtl300) {
  NonceDedup f;
  auto n = nonce(1);
  EXPECT_FALSE(f.is_replayed_read(n, 0));
  ASSERT_TRUE(f.record(n, 1000));
  struct Step {
    std::uint64_t at;
    bool replayed;
  };
  for (auto s : {Step{900, true}, Step{1299, true}, Step{1300, false}}) EXPECT_EQ(f.is_replayed_read(n, s.at), s.replayed) << s.at;
  f.evict_expired(1299);
  EXPECT_EQ(f.entries().size(), 1u);
  ASSERT_TRUE(f.record(n, 1200));
  EXPECT_TRUE(f.is_replayed_read(n, 1450));
  f.evict_expired(1500);
  EXPECT_TRUE(f.entries().empty());

  auto zero = NonceDedup::with_ttl(0);
  ASSERT_TRUE(zero.record(n, 5));
  EXPECT_FALSE(zero.is_replayed_read(n, 5));
  zero.evict_expired(5);
  EXPECT_TRUE(zero.entries().empty());
}

// A flood of fresh nonces must not push a live nonce out: the filter refuses
// the newcomer instead, and makes room only from entries that have expired.
TEST(NonceDedup, FullOfLiveEntriesFailsClosed) {
  NonceDedup f;
  // Recorded at 10,000 (nonce 1) to 10,099 (the rest): all live until 10,300.
  for (std::uint32_t i = 1; i <= NonceDedup::CAPACITY; ++i) ASSERT_TRUE(f.record(nonce(i), i == 1 ? 10'000 : 10'099));
  EXPECT_FALSE(f.record(nonce(0), 10'200));
  EXPECT_FALSE(f.is_replayed_read(nonce(0), 10'200));
  EXPECT_TRUE(f.is_replayed_read(nonce(1), 10'200));  // still remembered
  ASSERT_TRUE(f.record(nonce(5), 10'200));             // already present: no room needed
  EXPECT_EQ(f.entries().size(), NonceDedup::CAPACITY);

  // Once the oldest has expired, it makes room for the newcomer.
  ASSERT_TRUE(f.record(nonce(0), 10'300));
  EXPECT_EQ(f.entries().size(), NonceDedup::CAPACITY);
  EXPECT_FALSE(f.entries().contains(nonce(1)));
  EXPECT_TRUE(f.entries().contains(nonce(0)));
}

}  // namespace
