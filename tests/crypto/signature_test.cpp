#include "crypto/signature.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace {

using util::Bytes;
using qor::crypto::verify_ed25519_signature;

Bytes h(const std::string& s) { return *util::hex_decode(s); }

// Every Wycheproof case, including small-order keys, non-canonical S and
// malleated signatures that a lenient verifier would accept.
TEST(VerifyEd25519Signature, Wycheproof) {
  std::ifstream in(std::string(QOR_TEST_VECTORS) + "/wycheproof/ed25519_test.json");
  ASSERT_TRUE(in.good());
  auto doc = nlohmann::json::parse(in);
  int valid = 0, invalid = 0;
  for (const auto& g : doc["testGroups"]) {
    auto pk = h(g["publicKey"]["pk"]);
    for (const auto& t : g["tests"]) {
      auto r = verify_ed25519_signature(pk, h(t["msg"]), h(t["sig"]));
      if (t["result"] == "valid") {
        ++valid;
        EXPECT_TRUE(r) << "tcId " << t["tcId"] << ": " << r.error();
      } else {
        ++invalid;
        EXPECT_FALSE(r) << "tcId " << t["tcId"] << " " << t["comment"];
      }
    }
  }
  EXPECT_EQ(valid + invalid, doc["numberOfTests"].get<int>());
  EXPECT_GT(invalid, 60);
}

TEST(VerifyEd25519Signature, FailureTextsInOrderOfChecks) {
  auto kp = primitives::ed25519_generate();
  auto msg = util::to_bytes("message");
  auto sig = *primitives::ed25519_sign(kp.secret.view(), msg);
  // y = 2 has no x on the curve.
  Bytes not_a_point = h("0200000000000000000000000000000000000000000000000000000000000000");
  // The identity point: decodes, but is of small order.
  Bytes small_order = h("0100000000000000000000000000000000000000000000000000000000000000");
  Bytes short_sig(sig.begin(), sig.end() - 1);
  // R = identity, S = 0 satisfies the cofactorless equation for the identity
  // key and any message: only the small-order rule refuses it.
  Bytes trivial_sig = util::concat({small_order, Bytes(32, 0)});
  Bytes other_msg = util::to_bytes("massage");
  struct Case {
    Bytes pk, msg, sig;
    std::string prefix;
  };
  std::vector<Case> cases = {
      {Bytes(31, 1), msg, short_sig, "public key must be 32 bytes, got 31"},
      {not_a_point, msg, short_sig, "invalid public key: "},
      {kp.public_key, msg, short_sig, "signature must be 64 bytes, got 63"},
      {kp.public_key, other_msg, sig, "signature verification failed: "},
      {small_order, msg, trivial_sig, "signature verification failed: "},
  };
  for (const auto& c : cases) {
    auto r = verify_ed25519_signature(c.pk, c.msg, c.sig);
    ASSERT_FALSE(r) << c.prefix;
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
  }
  EXPECT_TRUE(verify_ed25519_signature(kp.public_key, msg, sig));
}

// The message is verified as given: a signature over a digest does not cover
// the bytes the digest was taken of.
TEST(VerifyEd25519Signature, AddsNoHashing) {
  auto kp = primitives::ed25519_generate();
  auto bytes = util::to_bytes("canonical bytes");
  auto digest = primitives::sha256_bytes(bytes);
  auto over_digest = *primitives::ed25519_sign(kp.secret.view(), digest);
  EXPECT_TRUE(verify_ed25519_signature(kp.public_key, digest, over_digest));
  EXPECT_FALSE(verify_ed25519_signature(kp.public_key, bytes, over_digest));
}

}  // namespace
