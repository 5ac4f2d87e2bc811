#include "mls/credential/credential.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "msgpack/writer.h"

namespace {

using qor::did::SigningKeyId;
using qor::mls::credential::QorCredential;
using qor::mls::error::MlsError;
using Kind = MlsError::Kind;

TEST(QorCredentialTest, CreateChecksOnlyTheDidPrefix) {
  for (const std::string bad : {"did:dht:", "did:dht:a123", "did:key:z123", "", "DID:DHT:z1"}) {
    auto c = QorCredential::create(bad, std::string("token"), SigningKeyId::Active);
    ASSERT_FALSE(c) << bad;
    EXPECT_EQ(c.error().kind(), Kind::InvalidDidFormat);
    EXPECT_EQ(c.error().text(), "invalid DID format: " + bad);
  }
  for (const std::string good : {"did:dht:z", "did:dht:z!not-zbase32"}) EXPECT_TRUE(QorCredential::create(good, {}, SigningKeyId::Agent)) << good;
}

TEST(QorCredentialTest, WritesAPositionalArrayWithNilForNoToken) {
  auto c = *QorCredential::create("did:dht:zab", std::nullopt, SigningKeyId::Active);
  auto bytes = *c.to_bytes();
  util::Bytes expected{0x93, 0xAB};
  for (char ch : std::string("did:dht:zab")) expected.push_back(static_cast<std::uint8_t>(ch));
  expected.push_back(0xC0);
  expected.push_back(0xA7);
  for (char ch : std::string("#active")) expected.push_back(static_cast<std::uint8_t>(ch));
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(*QorCredential::from_bytes(bytes), c);

  auto t = *QorCredential::create("did:dht:zab", std::string("ucan"), SigningKeyId::Agent);
  EXPECT_EQ(*QorCredential::from_bytes(*t.to_bytes()), t);
}

TEST(QorCredentialTest, ABindingIsAFourthElementAndRoundTrips) {
  auto c = *QorCredential::create("did:dht:zab", std::nullopt, SigningKeyId::Active);
  c.binding = util::Bytes(65, 0x01);
  auto bytes = *c.to_bytes();
  EXPECT_EQ(bytes[0], 0x94);
  EXPECT_EQ(bytes[bytes.size() - 67], 0xC4);  // bin 8, 65 bytes
  EXPECT_EQ(*QorCredential::from_bytes(bytes), c);
  auto named = *record::to_msgpack(c);
  EXPECT_EQ(*QorCredential::from_bytes(named), c);
  c.binding.reset();
  EXPECT_EQ((*c.to_bytes())[0], 0x93) << "an unbound credential keeps the three-element form";
}

util::Bytes encode(const std::function<void(msgpack::Writer&)>& f) {
  msgpack::Writer w;
  f(w);
  return w.take();
}

TEST(QorCredentialTest, ReadsTheLenientForms) {
  struct Case {
    const char* name;
    util::Bytes bytes;
    std::optional<std::string> token;
    SigningKeyId key;
  };
  std::vector<Case> cases = {
      {"two-element array", encode([](auto& w) { w.array_header(2); w.str("did:dht:zq"); w.str("tok"); }), "tok",
       SigningKeyId::Active},
      {"map with did only", encode([](auto& w) { w.map_header(1); w.str("did"); w.str("did:dht:zq"); }), std::nullopt,
       SigningKeyId::Active},
      {"map in another order with an unknown key", encode([](auto& w) {
         w.map_header(4);
         w.str("signing_key_id"); w.str("#agent");
         w.str("extra"); w.array_header(1); w.uint(7);
         w.str("ucan_token"); w.nil();
         w.str("did"); w.str("did:dht:zq");
       }),
       std::nullopt, SigningKeyId::Agent},
      {"trailing bytes ignored", encode([](auto& w) { w.array_header(2); w.str("did:dht:zq"); w.nil(); w.uint(1); }),
       std::nullopt, SigningKeyId::Active},
  };
  for (const auto& c : cases) {
    auto r = QorCredential::from_bytes(c.bytes);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->did, "did:dht:zq") << c.name;
    EXPECT_EQ(r->ucan_token, c.token) << c.name;
    EXPECT_EQ(r->signing_key_id, c.key) << c.name;
  }
  // Not held to the prefix rule when read.
  auto other = QorCredential::from_bytes(encode([](auto& w) { w.array_header(2); w.str("did:web:x"); w.nil(); }));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->did, "did:web:x");
}

TEST(QorCredentialTest, RefusesMalformedInput) {
  std::vector<std::pair<const char*, util::Bytes>> cases = {
      {"empty input", {}},
      {"one-element array", encode([](auto& w) { w.array_header(1); w.str("did:dht:zq"); })},
      {"zero-element array", encode([](auto& w) { w.array_header(0); })},
      {"four-element array with a nil binding",
       encode([](auto& w) { w.array_header(4); w.str("did:dht:zq"); w.nil(); w.str("#active"); w.nil(); })},
      {"binding as text",
       encode([](auto& w) { w.array_header(4); w.str("did:dht:zq"); w.nil(); w.str("#active"); w.str("x"); })},
      {"five-element array", encode([](auto& w) {
         w.array_header(5); w.str("did:dht:zq"); w.nil(); w.str("#active"); w.bin(util::Bytes{1}); w.nil();
       })},
      {"map without did", encode([](auto& w) { w.map_header(1); w.str("ucan_token"); w.str("t"); })},
      {"did twice", encode([](auto& w) { w.map_header(2); w.str("did"); w.str("a"); w.str("did"); w.str("b"); })},
      {"did not text", encode([](auto& w) { w.array_header(2); w.uint(5); w.nil(); })},
      {"token not text", encode([](auto& w) { w.array_header(2); w.str("did:dht:zq"); w.uint(5); })},
      {"unknown key id", encode([](auto& w) { w.array_header(3); w.str("did:dht:zq"); w.nil(); w.str("#other"); })},
      {"truncated", encode([](auto& w) { w.array_header(3); w.str("did:dht:zq"); })},
      {"not a record", encode([](auto& w) { w.str("did:dht:zq"); })},
  };
  util::Bytes deep(2000, 0x91);
  deep.push_back(0xC0);
  cases.emplace_back("nesting beyond the reader's limit", deep);
  for (const auto& [name, bytes] : cases) {
    auto r = QorCredential::from_bytes(bytes);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind(), Kind::CredentialSerializationFailed) << name;
    EXPECT_EQ(r.error().text().rfind("credential serialization failed: ", 0), 0u) << r.error().text();
  }
  EXPECT_EQ(QorCredential::from_bytes(cases[10].second).error().text(),
            "credential serialization failed: unknown SigningKeyId: #other, expected \"#active\" or \"#agent\"");
  auto dup = QorCredential::from_bytes(cases[7].second);
  EXPECT_EQ(dup.error().text(), "credential serialization failed: duplicate field `did`");
}

TEST(MlsErrorTest, EveryCaseHasItsText) {
  std::vector<std::pair<MlsError, std::string>> cases = {
      {MlsError(Kind::GroupCreationFailed, "x"), "group creation failed: x"},
      {MlsError(Kind::AddMemberFailed, "x"), "add member failed: x"},
      {MlsError(Kind::RemoveMemberFailed, "x"), "remove member failed: x"},
      {MlsError(Kind::MergeCommitFailed, "x"), "merge pending commit failed: x"},
      {MlsError(Kind::GroupNotActive), "group is not active"},
      {MlsError(Kind::KeyPackageGenerationFailed, "x"), "key package generation failed: x"},
      {MlsError(Kind::WelcomeFailed, "x"), "welcome processing failed: x"},
      {MlsError(Kind::InvalidCredential, "x"), "invalid credential: x"},
      {MlsError(Kind::CredentialSerializationFailed, "x"), "credential serialization failed: x"},
      {MlsError(Kind::StorageFailed, "x"), "storage error: x"},
      {MlsError(Kind::GroupDestroyed), "group has been destroyed"},
      {MlsError(Kind::EncryptionFailed, "x"), "encryption failed: x"},
      {MlsError(Kind::DecryptionFailed, "x"), "decryption failed: x"},
      {MlsError(Kind::NotApplicationMessage), "not an application message"},
      {MlsError(Kind::CommitProcessingFailed, "x"), "commit processing failed: x"},
      {MlsError(Kind::UpdateFailed, "x"), "update failed: x"},
      {MlsError::stale_epoch_message("did:dht:za", 7), "stale epoch message from did:dht:za at epoch 7"},
      {MlsError(Kind::KeyPackageBufferExhausted), "key package buffer exhausted"},
      {MlsError(Kind::InvalidDidFormat, "did:x"), "invalid DID format: did:x"},
      {MlsError(Kind::ExtensionError, "x"), "extension error: x"},
      {MlsError::member_not_found(4), "member not found at leaf index 4"},
      {MlsError(Kind::KeyPackageReplay), "key package replay: init key already consumed"},
      {MlsError::key_package_lifetime_invalid(1, 2, 3), "key package lifetime invalid: not_before=1, not_after=2, now=3"},
      {MlsError(Kind::SnapshotFailed, "x"), "MLS state snapshot error: x"},
      {MlsError(Kind::ConvergentTimestampMissing), "convergent committer timestamp missing from MLS AAD"},
      {MlsError(Kind::ConvergentTimestampMalformed, "x"), "convergent committer timestamp malformed: x"},
  };
  EXPECT_EQ(cases.size(), 26u);
  for (const auto& [e, text] : cases) {
    EXPECT_EQ(e.text(), text);
    std::ostringstream os;
    os << e;
    EXPECT_EQ(os.str(), text);
  }
  auto big = MlsError::key_package_lifetime_invalid(0, UINT64_MAX, 18446744073709551615ull);
  EXPECT_EQ(big.text(), "key package lifetime invalid: not_before=0, not_after=18446744073709551615, now=18446744073709551615");
  EXPECT_EQ(big.not_after(), UINT64_MAX);
}

}  // namespace
