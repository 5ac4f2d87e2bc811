// The key-custody contract, run against the in-memory and the file custody.
#include <sodium.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/file_key_custody.h"
#include "platform/in_memory_custody.h"
#include "platform/pseudonym.h"
#include "primitives/primitives.h"
#include "test_util.h"

namespace qor::platform {
namespace {

using testing::bv;
using testing::ScratchDir;

struct CustodyCase {
  std::string name;
  std::function<std::shared_ptr<KeyCustody>(const ScratchDir&)> make;
};

class CustodyContract : public ::testing::TestWithParam<CustodyCase> {
 protected:
  void SetUp() override { c = GetParam().make(dir); }
  ScratchDir dir;
  std::shared_ptr<KeyCustody> c;
};

PublicKey to_x25519(const PublicKey& ed) {
  PublicKey out;
  EXPECT_EQ(crypto_sign_ed25519_pk_to_curve25519(out.data(), ed.data()), 0);
  return out;
}

TEST_P(CustodyContract, SignaturesVerifyWithThePublicKey) {
  auto h = *c->generate_keypair(KeyType::Ed25519);
  auto pk = *c->public_key(h);
  auto msg = bv("message to sign");
  auto sig = *c->sign(h, msg);
  EXPECT_TRUE(primitives::ed25519_verify(pk, msg, sig));
  EXPECT_EQ(*c->sign(h, msg), sig);  // deterministic
  EXPECT_FALSE(primitives::ed25519_verify(pk, bv("another message"), sig));
}

TEST_P(CustodyContract, X25519KeysAgreeButDoNotSign) {
  auto h = *c->generate_keypair(KeyType::X25519);
  auto pk = c->public_key(h);
  ASSERT_TRUE(pk);
  auto s = c->sign(h, bv("m"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), PlatformError::wrong_key_type(KeyType::Ed25519, KeyType::X25519));
  EXPECT_FALSE(c->ed25519_to_x25519_agree(h, *pk));
  EXPECT_FALSE(c->derive_pseudonym(h, bv("ctx")));
}

TEST_P(CustodyContract, DestroyedAndUnknownHandlesAreNotFound) {
  auto a = *c->generate_keypair(KeyType::Ed25519);
  auto b = *c->generate_keypair(KeyType::Ed25519);
  auto b_pk = *c->public_key(b);
  ASSERT_TRUE(c->destroy_key(a));
  for (KeyHandle h : {a, KeyHandle{0}, KeyHandle{999}}) {
    EXPECT_EQ(c->public_key(h).error(), PlatformError::key_not_found());
    EXPECT_EQ(c->sign(h, bv("m")).error(), PlatformError::key_not_found());
    EXPECT_EQ(c->destroy_key(h).error(), PlatformError::key_not_found());
  }
  EXPECT_EQ(*c->public_key(b), b_pk);  // the other key is untouched
}

TEST_P(CustodyContract, AgreementMatchesLibsodiumConversionOnBothSides) {
  auto a = *c->generate_keypair(KeyType::Ed25519);
  auto b = *c->generate_keypair(KeyType::Ed25519);
  auto a_pk = *c->public_key(a), b_pk = *c->public_key(b);
  auto ab = *c->ed25519_to_x25519_agree(a, to_x25519(b_pk));
  auto ba = *c->ed25519_to_x25519_agree(b, to_x25519(a_pk));
  EXPECT_EQ(ab, ba);
  // The peer side done entirely by libsodium: its Ed25519 secret converted to X25519.
  auto seed = primitives::random_secret(32);
  auto peer = *primitives::ed25519_from_seed(seed.view());
  std::array<std::uint8_t, 32> peer_x{}, shared{};
  ASSERT_EQ(crypto_sign_ed25519_sk_to_curve25519(peer_x.data(), peer.secret.data()), 0);
  ASSERT_EQ(crypto_scalarmult_curve25519(shared.data(), peer_x.data(), to_x25519(a_pk).data()), 0);
  PublicKey peer_pk;
  std::copy(peer.public_key.begin(), peer.public_key.end(), peer_pk.begin());
  auto ours = *c->ed25519_to_x25519_agree(a, to_x25519(peer_pk));
  EXPECT_TRUE(util::equal_constant_time(ours.view(), shared));
  EXPECT_EQ(x25519_agree_from_ed25519(seed, to_x25519(a_pk)), ours);
}

TEST_P(CustodyContract, PseudonymsAreDeterministicPerContext) {
  auto id = *c->generate_keypair(KeyType::Ed25519);
  auto p1 = *c->derive_pseudonym(id, bv("ctx-1"));
  auto p2 = *c->derive_pseudonym(id, bv("ctx-1"));
  auto p3 = *c->derive_pseudonym(id, bv("ctx-2"));
  EXPECT_EQ(p1.public_key, p2.public_key);
  EXPECT_NE(p1.handle, p2.handle);
  EXPECT_NE(p1.public_key, p3.public_key);
  EXPECT_NE(p1.public_key, *c->public_key(id));
  EXPECT_EQ(*c->public_key(p1.handle), p1.public_key);
  auto sig = *c->sign(p2.handle, bv("m"));
  EXPECT_TRUE(primitives::ed25519_verify(p1.public_key, bv("m"), sig));
  ASSERT_TRUE(c->destroy_key(p1.handle));
  EXPECT_EQ(c->sign(p1.handle, bv("m")).error(), PlatformError::key_not_found());
  EXPECT_TRUE(c->sign(p2.handle, bv("m")));
}

TEST_P(CustodyContract, ImportKeepsOneCopyAndRefusesBadSeeds) {
  auto seed = primitives::random_secret(32);
  auto h = *c->import_ed25519_signing_key(seed);
  EXPECT_EQ(*c->import_ed25519_signing_key(seed), h);
  auto kp = *primitives::ed25519_from_seed(seed.view());
  EXPECT_TRUE(std::equal(kp.public_key.begin(), kp.public_key.end(), c->public_key(h)->begin()));
  for (std::size_t n : {0, 31, 33}) {
    auto r = c->import_ed25519_signing_key(util::SecretBytes(n));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), PlatformError::Kind::CustodyError);
  }
  auto e1 = *c->generate_ephemeral_ed25519_seed(), e2 = *c->generate_ephemeral_ed25519_seed();
  EXPECT_EQ(e1.size(), 32u);
  EXPECT_FALSE(e1 == e2);
}

INSTANTIATE_TEST_SUITE_P(
    Custodies, CustodyContract,
    ::testing::Values(CustodyCase{"memory", [](const ScratchDir&) { return std::make_shared<InMemoryKeyCustody>(); }},
                      CustodyCase{"file",
                                  [](const ScratchDir& d) {
                                    return std::shared_ptr<KeyCustody>(*FileKeyCustody::open(d / "keys.qor", bv("pw")));
                                  }}),
    [](const auto& info) { return info.param.name; });

TEST(InMemoryKeyCustody, HandlesCountFromOne) {
  InMemoryKeyCustody c;
  EXPECT_EQ(*c.generate_keypair(KeyType::Ed25519), KeyHandle{1});
  EXPECT_EQ(*c.generate_keypair(KeyType::X25519), KeyHandle{2});
  EXPECT_EQ(*c.lookup_type(KeyHandle{2}), KeyType::X25519);
  EXPECT_EQ(c.lookup_type(KeyHandle{3}).error(), PlatformError::key_not_found());
}

TEST(InMemoryPreRotationCustody, StoreReadTakeOnce) {
  InMemoryPreRotationCustody c;
  PublicKey pk{};
  pk[0] = 9;
  EXPECT_EQ(*c.store_committed_pre_rotation_key(primitives::random_secret(32), pk), 0u);
  auto seed = primitives::random_secret(32);
  auto h = *c.store_committed_pre_rotation_key(seed, pk);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(*c.committed_pre_rotation_public_key(h), pk);
  EXPECT_EQ(*c.take_committed_pre_rotation_key(h), seed);
  auto again = c.take_committed_pre_rotation_key(h);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "pre-rotation key handle not found");
  EXPECT_FALSE(c.committed_pre_rotation_public_key(h));
}

TEST(PreRotationCustodyError, Texts) {
  using K = PreRotationCustodyError::Kind;
  struct Case {
    PreRotationCustodyError e;
    std::string text;
  } cases[] = {
      {{K::HandleNotFound}, "pre-rotation key handle not found"},
      {{K::Unavailable, "offline"}, "pre-rotation custody unavailable: offline"},
      {{K::DeclinedByUser}, "pre-rotation custody operation declined by user"},
      {{K::StorageFailed, "disk"}, "pre-rotation custody storage error: disk"},
      {{K::InvalidCallbackData, "short"}, "pre-rotation custody callback returned invalid data: short"},
      {{K::PublicKeyMismatch}, "pre-rotation custody public-key mismatch (commitment integrity failure)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.to_string(), c.text);
}

// Computed here from HMAC alone, independently of the code under test.
std::array<std::uint8_t, 32> hmac(util::ByteView key, util::ByteView msg) {
  std::array<std::uint8_t, 32> out;
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, msg.data(), msg.size());
  crypto_auth_hmacsha256_final(&st, out.data());
  return out;
}

TEST(Pseudonym, SeedIsHmacUnderHkdfOfTheIdentitySeed) {
  auto id = primitives::random_secret(32);
  auto prk = hmac(bv("lum-marigolds-harbor-w4"), id.view());
  const std::uint8_t one = 1;
  auto s = hmac(prk, util::ByteView(&one, 1));  // HKDF-Expand, empty info, one block
  struct Case {
    std::string context;
    std::optional<std::uint64_t> counter;
    util::Bytes message;
  } cases[] = {
      {"", std::nullopt, util::to_bytes("qor-pseudonym")},
      {"ctx", std::nullopt, util::to_bytes("ctxqor-pseudonym")},
      {"ctx", 0, util::concat({bv("ctx"), util::Bytes(8, 0), bv("qor-pseudonym-v2")})},
      {"ctx", 0x0102, util::concat({bv("ctx"), util::Bytes{0, 0, 0, 0, 0, 0, 1, 2}, bv("qor-pseudonym-v2")})},
  };
  std::set<PublicKey> seen;
  for (const auto& c : cases) {
    auto p = derive_pseudonym_keypair(id, bv(c.context), c.counter);
    auto expected = hmac(s, c.message);
    EXPECT_TRUE(util::equal_constant_time(p.seed.view(), expected)) << c.context;
    auto kp = *primitives::ed25519_from_seed(expected);
    EXPECT_TRUE(std::equal(kp.public_key.begin(), kp.public_key.end(), p.public_key.begin()));
    seen.insert(p.public_key);
  }
  EXPECT_EQ(seen.size(), 4u);
  auto other = derive_pseudonym_keypair(primitives::random_secret(32), bv("ctx"));
  EXPECT_FALSE(seen.contains(other.public_key));
}

}  // namespace
}  // namespace qor::platform
