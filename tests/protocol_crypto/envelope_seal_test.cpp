#include "protocol/crypto/envelope_seal.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace {

using namespace qor::protocol::crypto::envelope_seal;

TEST(RoutingIds, DistinctByLabelAndUnshiftable) {
  auto inv = derive_invitation_routing_id("did:dht:zabc");
  auto kp = derive_key_package_routing_id("did:dht:zabc");
  EXPECT_NE(inv, kp);
  EXPECT_NE(inv, primitives::sha256(util::as_bytes("did:dht:zabc")));
  // Moving the label's first byte into the DID cannot reproduce the other id.
  EXPECT_NE(derive_key_package_routing_id("did:dht:zabc"),
            derive_routing_id("did:dht:zabcq", util::as_bytes("or-key-packages")));
  util::Bytes expected_pre = {0, 0, 0, 1, 'x'};
  for (char c : std::string("qor-invitations")) expected_pre.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(derive_invitation_routing_id("x"), primitives::sha256(expected_pre));
}

TEST(InvitationSealing, OpensWithCustodySharedSecretOnlyUnderItsBinding) {
  auto id = primitives::ed25519_generate();
  auto x_pub = ed25519_pubkey_to_x25519(id.public_key);
  ASSERT_TRUE(x_pub);
  auto x_sec = primitives::ed25519_secret_to_x25519(id.secret.view());
  EXPECT_EQ(build_invitation_info("c", "d").size(), 25u + 2);
  EXPECT_EQ(build_invitation_aad("c", "d").size(), 29u + 2);

  auto s = hpke_seal_invitation(util::as_bytes("bundle"), *x_pub, "ctxA", "did:creator");
  ASSERT_TRUE(s);
  auto dh = primitives::x25519(x_sec->view(), s->enc);
  auto pt = hpke_open_invitation_with_external_dh(s->ciphertext, dh->view(), *x_pub, s->enc, "ctxA", "did:creator");
  ASSERT_TRUE(pt);
  EXPECT_EQ(util::to_string(*pt), "bundle");
  for (auto [ctx, creator] : {std::pair{"ctxB", "did:creator"}, std::pair{"ctxA", "did:other"}}) {
    auto r = hpke_open_invitation_with_external_dh(s->ciphertext, dh->view(), *x_pub, s->enc, ctx, creator);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("HPKE decryption failed: HPKE open failed: ", 0), 0u);
  }
  auto empty = hpke_seal_invitation({}, *x_pub, "c", "d");
  EXPECT_EQ(empty->ciphertext.size(), 16u);

  auto bad = ed25519_pubkey_to_x25519(*util::hex_decode("0200000000000000000000000000000000000000000000000000000000000000"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("HPKE encryption failed: invalid Ed25519 public key: ", 0), 0u);
}

}  // namespace
