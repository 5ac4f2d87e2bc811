#include "runtime/crypto/hpke_backend.h"

#include <gtest/gtest.h>

#include "primitives/primitives.h"

namespace qor::runtime::crypto::hpke_backend {
namespace {

TEST(HpkeBackend, SealsAndOpensOnlyUnderTheSameLabels) {
  ProductionHpkeBackend backend;
  auto pair = backend.generate_wrapping_keypair();
  const util::Bytes secret(32, 0x5c), info{1, 2}, aad{3};
  auto sealed = backend.seal(pair.public_key, info, aad, secret);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->enc.size(), 32u);
  EXPECT_EQ(sealed->ciphertext.size(), 48u);
  auto opened = backend.unseal(pair.secret.view(), sealed->enc, info, aad, sealed->ciphertext);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, secret);

  for (const auto& [i, a] : {std::pair{util::Bytes{9}, aad}, std::pair{info, util::Bytes{9}}}) {
    auto r = backend.unseal(pair.secret.view(), sealed->enc, i, a, sealed->ciphertext);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HpkeBackendError::Kind::OpenFailed);
  }
  auto short_enc = backend.unseal(pair.secret.view(), util::Bytes(31, 0), info, aad, sealed->ciphertext);
  ASSERT_FALSE(short_enc);
  EXPECT_EQ(short_enc.error().kind, HpkeBackendError::Kind::InvalidKeyInput);
  EXPECT_EQ(short_enc.error().message, "HPKE enc must be 32 bytes, got 31");
}

TEST(HpkeBackend, KeyPairsAreFreshAndConsistent) {
  ProductionHpkeBackend backend;
  auto a = backend.generate_wrapping_keypair();
  auto b = backend.generate_wrapping_keypair();
  EXPECT_NE(a.public_key, b.public_key);
  EXPECT_EQ(*primitives::x25519_public_from_secret(a.secret.view()), a.public_key);
}

}  // namespace
}  // namespace qor::runtime::crypto::hpke_backend
