#include "protocol/crypto/hpke.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace {

namespace hpke = qor::protocol::crypto::hpke;
using util::Bytes;
Bytes h(const char* s) { return *util::hex_decode(s); }

// RFC 9180 A.1.1 (base mode of this suite), first encryption.
TEST(SystemHpke, FixedEphemeralReproducesThePublishedFirstMessage) {
  auto skE = h("52c4a758a802cd8b936eceea314432798d5baf2d7e9235dc084ab1b9cfa2f736");
  auto pkR = h("3948cfe0ad1ddb695d780e59077195da6c56506b027329794ab02bca80815c4d");
  auto skR = h("4612c550263fc8ad58375df3f557aac531d26850903e55a9f23f21d8534e8ac8");
  auto info = h("4f6465206f6e2061204772656369616e2055726e");
  auto aad = h("436f756e742d30");
  auto pt = h("4265617574792069732074727574682c20747275746820626561757479");
  auto s = hpke::seal_with_ephemeral(pkR, info, aad, pt, skE);
  ASSERT_TRUE(s);
  EXPECT_EQ(util::hex_encode(s->enc), "37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431");
  EXPECT_EQ(util::hex_encode(s->ciphertext),
            "f938558b5d72f1a23810b4be2ab4f84331acc02fc97babc53a52ae8218a355a96d8770ac83d07bea87e13c512a");
  EXPECT_EQ(*hpke::open(skR, s->enc, info, aad, s->ciphertext), pt);
  auto dh = primitives::x25519(skR, s->enc);
  EXPECT_EQ(*hpke::decap_and_open(dh->view(), pkR, s->enc, info, aad, s->ciphertext), pt);
}

TEST(SystemHpke, ErrorsCarryTheirKindAndText) {
  auto r = primitives::x25519_generate();
  auto s = hpke::seal(r.public_key, util::as_bytes("i"), util::as_bytes("a"), {});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ciphertext.size(), 16u);
  auto bad = s->ciphertext;
  bad[0] ^= 1;
  auto o = hpke::open(r.secret.view(), s->enc, util::as_bytes("i"), util::as_bytes("a"), bad);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().kind, hpke::HpkeError::Kind::OpenFailed);
  EXPECT_EQ(o.error().message().rfind("HPKE open failed: ", 0), 0u);

  Bytes zero(32, 0);
  auto z = hpke::seal(zero, {}, {}, {});
  EXPECT_EQ(z.error().kind, hpke::HpkeError::Kind::InvalidKeyMaterial);
  EXPECT_EQ(z.error().message().rfind("invalid HPKE key material: ", 0), 0u);
  EXPECT_EQ(hpke::open(r.secret.view(), zero, {}, {}, bad).error().kind, hpke::HpkeError::Kind::InvalidKeyMaterial);
  EXPECT_EQ(hpke::decap_and_open(zero, r.public_key, s->enc, {}, {}, bad).error().kind,
            hpke::HpkeError::Kind::InvalidKeyMaterial);
}

}  // namespace
