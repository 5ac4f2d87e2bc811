#include "protocol/crypto/sender_keys.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "protocol/crypto/sender_keys_encrypt.h"

namespace {

using namespace qor::protocol::crypto::sender_keys;
using K_SENDER_KEYS = SenderKeyError::Kind;
using util::Bytes;

SenderKey key_of(std::uint8_t b) {
  std::array<std::uint8_t, 32> a;
  a.fill(b);
  return SenderKey(a);
}

TEST(SenderKeyStore, CheckedInstallNeedsAStrictlyNewerEpoch) {
  SenderKeyStore s;
  auto r0 = s.set_checked("c", "alice", key_of(1), 0);
  ASSERT_FALSE(r0);
  EXPECT_EQ(r0.error().message(), "sender key epoch not monotonic for alice: current=0, received=0");
  EXPECT_EQ(s.get("c", "alice"), nullptr);

  ASSERT_TRUE(s.set_checked("c", "alice", key_of(5), 5));
  EXPECT_EQ(s.set_checked("c", "alice", key_of(6), 5).error().message(),
            "sender key epoch not monotonic for alice: current=5, received=5");
  EXPECT_EQ(*s.get("c", "alice"), key_of(5));
  ASSERT_TRUE(s.set_checked("c", "alice", key_of(6), 6));
  EXPECT_EQ(*s.get("c", "alice"), key_of(6));

  // Unchecked installs leave the mark; removal keeps it.
  s.set_unchecked("c", "bob", key_of(7));
  EXPECT_EQ(s.epoch("c", "bob"), 0u);
  ASSERT_TRUE(s.set_checked("c", "bob", key_of(8), 1));
  ASSERT_TRUE(s.remove("c", "bob"));
  EXPECT_FALSE(s.set_checked("c", "bob", key_of(8), 1));
  ASSERT_TRUE(s.remove("c", "alice"));
  EXPECT_TRUE(s.get_all("c").empty());
  EXPECT_EQ(s.epochs_for_context("c").size(), 2u);

  s.restore_epoch_high_water("c", "alice", 10);
  s.restore_epoch_high_water("c", "alice", 3);
  EXPECT_EQ(s.epoch("c", "alice"), 3u);
}

TEST(SenderKeyStore, MergeIsAllOrNothing) {
  using Incoming = std::vector<std::pair<std::string, std::uint64_t>>;
  SenderKeyStore s;
  s.restore_epoch_high_water("c", "seven", 7);
  struct Case {
    Incoming in;
    std::uint64_t max_advance;
    bool tolerate;
    std::vector<EpochRefusal> refused;
    std::uint64_t seven_after, other_after;
  };
  const auto MAX = std::numeric_limits<std::uint64_t>::max();
  std::vector<Case> cases = {
      {{{"new", 1000}}, 1000, false, {}, 7, 1000},
      {{{"new", 1001}}, 1000, false, {{"new", 0, 1001}}, 7, 0},
      {{{"new", 5}, {"seven", 6}}, 1000, false, {{"seven", 7, 6}}, 7, 0},
      {{{"seven", 6}}, 1000, true, {}, 7, 0},
      {{{"new", MAX}}, MAX, false, {}, 7, MAX},
      {{{"new", 3}, {"new", 9}}, 1000, false, {}, 7, 9},
  };
  for (const auto& c : cases) {
    SenderKeyStore t = s;
    auto r = t.merge_incoming_epochs("c", c.in, c.max_advance, c.tolerate);
    if (c.refused.empty()) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.refused);
    }
    EXPECT_EQ(t.epoch("c", "seven"), c.seven_after);
    EXPECT_EQ(t.epoch("c", "new"), c.other_after);
  }
}

TEST(SenderKeyLayer, LayoutsAndRoundTrip) {
  using namespace encrypt;
  EXPECT_EQ(util::hex_encode(build_sender_header(1, 0, {})), "00000000000000010000000000000000");
  EXPECT_EQ(util::hex_encode(build_sender_aad(util::as_bytes("ab"), util::as_bytes("c"), 1, 2)),
            "00000002616200000001630000000000000001" "0000000000000002");

  auto key = key_of(9);
  auto ctx = util::as_bytes("ctx"), snd = util::as_bytes("did:x");
  auto body = encrypt_sender_layer(key.view(), {}, ctx, snd, 3, 4);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), 28u);
  auto sealed = build_sender_header(3, 4, *body);
  auto parsed = parse_sender_header(sealed);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->epoch, 3u);
  EXPECT_EQ(parsed->sequence, 4u);
  EXPECT_TRUE(decrypt_sender_layer(key.view(), parsed->body, ctx, snd, 3, 4));
  EXPECT_NE(*encrypt_sender_layer(key.view(), {}, ctx, snd, 3, 4), *body);

  // Any change to what the associated data binds, or a short body, fails alike.
  struct Case {
    Bytes body;
    const char* ctx;
    const char* sender;
    std::uint64_t epoch, seq;
  };
  std::vector<Case> bad = {
      {*body, "ctx!", "did:x", 3, 4}, {*body, "ctx", "did:y", 3, 4}, {*body, "ctx", "did:x", 2, 4},
      {*body, "ctx", "did:x", 3, 5},  {Bytes(11), "ctx", "did:x", 3, 4}, {Bytes(27), "ctx", "did:x", 3, 4},
  };
  for (const auto& c : bad) {
    auto r = decrypt_sender_layer(key.view(), c.body, util::as_bytes(c.ctx), util::as_bytes(c.sender), c.epoch, c.seq);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "authentication tag verification failed");
  }
  EXPECT_EQ(parse_sender_header(Bytes(15)).error().message(), "ciphertext too short: 15 bytes, minimum 16");
  EXPECT_TRUE(parse_sender_header(Bytes(16))->body.empty());
}

}  // namespace
