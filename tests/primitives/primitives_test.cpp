#include "primitives/primitives.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"

namespace {
using util::hex_decode;
using util::hex_encode;

TEST(Primitives, Sha256AndHkdfKnownAnswers) {
  EXPECT_EQ(hex_encode(primitives::sha256(util::as_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 5869 test case 1.
  auto ikm = *hex_decode("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  auto salt = *hex_decode("000102030405060708090a0b0c");
  auto info = *hex_decode("f0f1f2f3f4f5f6f7f8f9");
  auto okm = primitives::hkdf_sha256(salt, ikm, info, 42);
  ASSERT_TRUE(okm);
  EXPECT_EQ(hex_encode(okm->view()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Primitives, AeadAndSignaturesRoundTripAndRefuseTampering) {
  auto key = primitives::random_bytes(32);
  auto nonce = primitives::random_bytes(12);
  auto ct = primitives::aes_gcm_seal(key, nonce, util::as_bytes("aad"), util::as_bytes("hello"));
  ASSERT_TRUE(ct);
  EXPECT_EQ(util::to_string(*primitives::aes_gcm_open(key, nonce, util::as_bytes("aad"), *ct)), "hello");
  (*ct)[0] ^= 1;
  EXPECT_FALSE(primitives::aes_gcm_open(key, nonce, util::as_bytes("aad"), *ct));

  auto kp = primitives::ed25519_generate();
  auto sig = primitives::ed25519_sign(kp.secret.view(), util::as_bytes("msg"));
  ASSERT_TRUE(sig);
  EXPECT_TRUE(primitives::ed25519_verify(kp.public_key, util::as_bytes("msg"), *sig));
  EXPECT_FALSE(primitives::ed25519_verify(kp.public_key, util::as_bytes("msh"), *sig));
}

TEST(Primitives, X25519RefusesSmallOrderPeer) {
  auto a = primitives::x25519_generate();
  auto b = primitives::x25519_generate();
  auto s1 = primitives::x25519(a.secret.view(), b.public_key);
  auto s2 = primitives::x25519(b.secret.view(), a.public_key);
  ASSERT_TRUE(s1 && s2);
  EXPECT_TRUE(*s1 == *s2);
  util::Bytes zero(32, 0);
  auto bad = primitives::x25519(a.secret.view(), zero);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "x25519: shared secret is all zeros");
}

}  // namespace
