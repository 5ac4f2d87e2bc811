// Every case of the Wycheproof files for the primitives the system uses:
// valid ones must give the published output, invalid ones must be refused.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace {

using nlohmann::json;
using util::Bytes;

json load(const std::string& name) {
  std::ifstream in(std::string(QOR_TEST_VECTORS) + "/wycheproof/" + name);
  EXPECT_TRUE(in.good()) << name;
  return json::parse(in);
}

Bytes h(const json& v) { return *util::hex_decode(v.get<std::string>()); }

std::string id(const json& t) { return "tcId " + std::to_string(t["tcId"].get<int>()); }

TEST(Wycheproof, AesGcmWithTwelveByteNonces) {
  int valid = 0, invalid = 0;
  const auto doc = load("aes_gcm_test.json");
  for (const auto& g : doc["testGroups"]) {
    int key_bits = g["keySize"], iv_bits = g["ivSize"], tag_bits = g["tagSize"];
    if ((key_bits != 128 && key_bits != 256) || iv_bits != 96 || tag_bits != 128) continue;
    for (const auto& t : g["tests"]) {
      auto key = h(t["key"]), iv = h(t["iv"]), aad = h(t["aad"]), msg = h(t["msg"]);
      auto sealed = util::concat({h(t["ct"]), h(t["tag"])});
      auto opened = primitives::aes_gcm_open(key, iv, aad, sealed);
      if (t["result"] == "valid") {
        ++valid;
        auto ct = primitives::aes_gcm_seal(key, iv, aad, msg);
        ASSERT_TRUE(ct) << id(t);
        EXPECT_EQ(*ct, sealed) << id(t);
        ASSERT_TRUE(opened) << id(t);
        EXPECT_EQ(*opened, msg) << id(t);
      } else {
        ++invalid;
        EXPECT_FALSE(opened) << id(t);
      }
    }
  }
  EXPECT_GT(valid, 50);
  EXPECT_GT(invalid, 20);
}

TEST(Wycheproof, AesKeyWrap) {
  int checked = 0;
  const auto doc = load("aes_wrap_test.json");
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      auto key = h(t["key"]), msg = h(t["msg"]), ct = h(t["ct"]);
      auto unwrapped = primitives::aes_key_unwrap(key, ct);
      if (t["result"] == "valid") {
        auto wrapped = primitives::aes_key_wrap(key, msg);
        ASSERT_TRUE(wrapped) << id(t);
        EXPECT_EQ(*wrapped, ct) << id(t);
        ASSERT_TRUE(unwrapped) << id(t);
        EXPECT_EQ(unwrapped->expose_copy(), msg) << id(t);
      } else if (t["result"] == "invalid") {
        EXPECT_FALSE(unwrapped) << id(t);
        auto wrapped = primitives::aes_key_wrap(key, msg);
        if (wrapped) {
          EXPECT_NE(*wrapped, ct) << id(t);
        }
      }
      // "acceptable": wrapping an 8-byte key; refusing it is the stricter choice.
      ++checked;
    }
  }
  EXPECT_GT(checked, 150);
}

TEST(Wycheproof, HkdfSha256) {
  int checked = 0;
  const auto doc = load("hkdf_sha256_test.json");
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      auto okm = primitives::hkdf_sha256(h(t["salt"]), h(t["ikm"]), h(t["info"]), t["size"].get<std::size_t>());
      if (t["result"] == "valid") {
        ASSERT_TRUE(okm) << id(t);
        EXPECT_EQ(okm->expose_copy(), h(t["okm"])) << id(t);
      } else {
        EXPECT_FALSE(okm) << id(t);
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 86);
}

TEST(Wycheproof, X25519RefusesZeroSharedSecrets) {
  int zero = 0, checked = 0;
  const auto doc = load("x25519_test.json");
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      auto shared = primitives::x25519(h(t["private"]), h(t["public"]));
      if (h(t["shared"]) == Bytes(32, 0)) {
        ++zero;
        EXPECT_FALSE(shared) << id(t);
      } else {
        // Valid and "acceptable" (twist, non-canonical) keys give the published result.
        ASSERT_TRUE(shared) << id(t);
        EXPECT_EQ(shared->expose_copy(), h(t["shared"])) << id(t);
      }
      ++checked;
    }
  }
  EXPECT_GT(zero, 10);
  EXPECT_EQ(checked, 518);
}

}  // namespace
