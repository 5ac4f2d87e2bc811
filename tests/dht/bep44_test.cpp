#include "dht/bep44.h"

#include <gtest/gtest.h>

#include <string>

#include "primitives/primitives.h"

namespace {

using qor::dht::bep44_signable;
using qor::dht::ItemKey;
using qor::dht::ItemSignature;

util::Bytes bytes(std::string_view s) { return util::Bytes(s.begin(), s.end()); }
std::string text(const util::Bytes& b) { return std::string(b.begin(), b.end()); }

struct Signer {
  primitives::Ed25519KeyPair pair = primitives::ed25519_generate();
  ItemKey key() const {
    ItemKey k{};
    std::copy_n(pair.public_key.begin(), 32, k.begin());
    return k;
  }
  ItemSignature sign(std::string_view value, std::uint64_t seq) const {
    auto sig = *primitives::ed25519_sign(pair.secret.view(), bep44_signable(bytes(value), seq));
    ItemSignature s{};
    std::copy_n(sig.begin(), 64, s.begin());
    return s;
  }
};

TEST(Bep44Signable, Form) {
  struct Case {
    std::string value;
    std::uint64_t seq;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {"abc", 7, "3:seqi7e1:v3:abc"},
           {"", 0, "3:seqi0e1:v0:"},
           {"\xC3\xA9\xC3\xA9", 1, "3:seqi1e1:v4:\xC3\xA9\xC3\xA9"},  // bytes, not characters
           {"x", 18446744073709551615ull, "3:seqi18446744073709551615e1:v1:x"},
       }) {
    EXPECT_EQ(text(bep44_signable(bytes(c.value), c.seq)), c.expected);
  }
}

TEST(Bep44Verify, AcceptsOnlyTheSignedValueAndSequence) {
  Signer s;
  auto sig = s.sign("doc", 7);
  EXPECT_TRUE(qor::dht::verify_bep44_signature(s.key(), sig, bytes("doc"), 7));
  for (auto [value, seq] : std::vector<std::pair<std::string, std::uint64_t>>{{"doc", 8}, {"dob", 7}, {"doc ", 7}}) {
    auto r = qor::dht::verify_bep44_signature(s.key(), sig, bytes(value), seq);
    ASSERT_FALSE(r) << value << " " << seq;
    EXPECT_EQ(r.error().kind, qor::dht::DhtError::Kind::SignatureVerification);
    EXPECT_EQ(r.error().to_string().rfind("BEP44 signature verification failed: signature verification failed: ", 0), 0u)
        << r.error().to_string();
  }
}

TEST(Bep44Verify, RefusesKeysOffTheCurveAndSmallOrderKeys) {
  Signer s;
  auto sig = s.sign("doc", 1);
  ItemKey off_curve{};
  off_curve[0] = 2;
  while (primitives::ed25519_point_decodes(off_curve)) ++off_curve[0];  // the first y that is not a point
  auto r = qor::dht::verify_bep44_signature(off_curve, sig, bytes("doc"), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("invalid public key: ", 0), 0u) << r.error().message;

  ItemKey identity_point{};
  identity_point[0] = 1;  // the neutral element: small order
  EXPECT_FALSE(qor::dht::verify_bep44_signature(identity_point, sig, bytes("doc"), 1));
}

TEST(Bep44Verify, RefusesNonCanonicalS) {
  Signer s;
  auto sig = s.sign("doc", 3);
  // S + L (the group order) verifies under a lax check but is not canonical.
  static const std::uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned v = sig[32 + i] + L[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(v);
    carry = v >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(qor::dht::verify_bep44_signature(s.key(), sig, bytes("doc"), 3));
}

}  // namespace
