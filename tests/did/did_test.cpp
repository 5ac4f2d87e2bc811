#include "did/did.h"
#include "bytes/hex.h"

#include <algorithm>
#include <sstream>
#include <unordered_set>

#include <gtest/gtest.h>

namespace {

using qor::did::DID;
using qor::did::extract_public_key_from_did;

qor::did::PublicKey filled(std::uint8_t b) {
  qor::did::PublicKey k;
  k.fill(b);
  return k;
}

const std::string ZERO_SUFFIX(52, 'y');
const std::string ONES_SUFFIX = std::string(51, '9') + "o";

TEST(Did, KeyExtractionCoversEveryRule) {
  const std::string zero = "did:dht:z" + ZERO_SUFFIX;
  const std::string ones = "did:dht:z" + ONES_SUFFIX;
  std::string upper = ones;
  std::transform(upper.begin() + 9, upper.end(), upper.begin() + 9, ::toupper);
  struct Case {
    std::string did;
    std::string error;  // empty: succeeds with `key`
    qor::did::PublicKey key{};
  };
  const Case cases[] = {
      {zero, "", filled(0)},
      {ones, "", filled(0xFF)},
      // last character differs only in its four low (fill) bits
      {"did:dht:z" + std::string(51, '9') + "h",
       "did:dht z-base-32 payload is not canonical (expected \"" + ONES_SUFFIX + "\", got \"" +
           std::string(51, '9') + "h\") for DID: did:dht:z" + std::string(51, '9') + "h"},
      {"did:dht:z" + std::string(51, 'y') + "b",
       "did:dht z-base-32 payload is not canonical (expected \"" + ZERO_SUFFIX + "\", got \"" +
           std::string(51, 'y') + "b\") for DID: did:dht:z" + std::string(51, 'y') + "b"},
      {upper, "z-base-32 decode failed for DID: " + upper},
      {"did:dht:z" + std::string(51, 'y') + "0", "z-base-32 decode failed for DID: did:dht:z" + std::string(51, 'y') + "0"},
      {"did:dht:z" + std::string(51, 'y') + " ", "z-base-32 decode failed for DID: did:dht:z" + std::string(51, 'y') + " "},
      {"did:dht:z", "DID public key must be 32 bytes, got 0"},
      // also a 52-character payload without marker whose own first 'z' is taken as marker
      {"did:dht:z" + std::string(51, 'y'), "DID public key must be 32 bytes, got 31"},
      {"did:dht:z" + std::string(53, 'y'), "DID public key must be 32 bytes, got 33"},
      {"did:dht:" + ZERO_SUFFIX, "unsupported DID format: did:dht:" + ZERO_SUFFIX},
      {"did:key:z" + ZERO_SUFFIX, "unsupported DID format: did:key:z" + ZERO_SUFFIX},
      {"DID:DHT:z" + ZERO_SUFFIX, "unsupported DID format: DID:DHT:z" + ZERO_SUFFIX},
      {"did:dht:", "unsupported DID format: did:dht:"},
      {"", "unsupported DID format: "},
  };
  for (const auto& c : cases) {
    auto r = extract_public_key_from_did(DID::from(c.did));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.did << ": " << r.error();
      EXPECT_EQ(*r, c.key) << c.did;
    } else {
      ASSERT_FALSE(r) << c.did;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Did, FormedFromAnyKeyRoundTrips) {
  qor::did::PublicKey key;
  for (int seed = 0; seed < 64; ++seed) {
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 37 + i * 11);
    auto did = qor::did::did_from_ed25519_public_key(key);
    EXPECT_EQ(did.as_str().size(), qor::did::CANONICAL_DID_LENGTH);
    auto back = extract_public_key_from_did(did);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, key);
  }
  EXPECT_EQ(qor::did::did_from_ed25519_public_key(filled(0)).as_str(), "did:dht:z" + ZERO_SUFFIX);
}

TEST(Did, ValueSemanticsDisplayAndDebug) {
  auto a = DID::from("did:dht:abc");
  EXPECT_EQ(a, DID::from("did:dht:abc"));
  EXPECT_NE(a, DID::from("did:dht:ABC"));  // no case folding
  std::unordered_set<DID> set{a, DID::from("did:dht:abc")};
  EXPECT_EQ(set.size(), 1u);
  std::ostringstream os;
  os << DID::from("") << "|" << DID::from("did:x:\"q\"");
  EXPECT_EQ(os.str(), "|did:x:\"q\"");
  EXPECT_EQ(qor::did::debug_text(DID::from("a\"b\\c\n")), "DID(\"a\\\"b\\\\c\\n\")");
}

TEST(SigningKeyId, ParsesOnlyTheTwoTexts) {
  EXPECT_EQ(qor::did::parse_signing_key_id("#active").value(), qor::did::SigningKeyId::Active);
  EXPECT_EQ(qor::did::parse_signing_key_id("#agent").value(), qor::did::SigningKeyId::Agent);
  for (std::string bad : {"#Active", "active", " #agent", ""}) {
    auto r = qor::did::parse_signing_key_id(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "unknown SigningKeyId: " + bad + ", expected \"#active\" or \"#agent\"");
  }
  std::ostringstream os;
  os << qor::did::SigningKeyId::Agent << qor::did::SigningKeyId{};
  EXPECT_EQ(os.str(), "#agent#active");
}

}  // namespace

#include "did/did_codec.h"

namespace {

TEST(SigningKeyId, EncodedAsItsText) {
  for (auto id : {qor::did::SigningKeyId::Active, qor::did::SigningKeyId::Agent}) {
    auto bytes = record::to_msgpack(id).value();
    EXPECT_EQ(record::from_msgpack<qor::did::SigningKeyId>(bytes).value(), id);
    EXPECT_EQ(record::to_json_string(id).value(), "\"" + std::string(qor::did::to_text(id)) + "\"");
  }
  auto unknown = record::from_msgpack<qor::did::SigningKeyId>(util::Bytes{0xA6, 'a', 'c', 't', 'i', 'v', 'e'});
  EXPECT_EQ(unknown.error().message, "unknown SigningKeyId: active, expected \"#active\" or \"#agent\"");
  EXPECT_EQ(record::from_msgpack<qor::did::SigningKeyId>(util::Bytes{0x05}).error().message,
            "invalid type: integer `5`, expected a string");
  auto did = DID::from("not even a did");
  EXPECT_EQ(record::from_msgpack<DID>(record::to_msgpack(did).value()).value(), did);
}

}  // namespace

namespace {
TEST(DidRoutingId, IsTheHashOfThePrefixedText) {
  auto id = qor::did::did_routing_id(qor::did::DID("did:dht:z" + std::string(52, 'y')));
  EXPECT_EQ(util::hex_encode(id), "3fa46097abf85ce1fa513f2b8519b909e67ed8d467c6f2a1791842448b3c08b4");
}
}  // namespace
