#include "protocol/identity/qorid.h"

#include <gtest/gtest.h>

namespace {

using namespace qor::protocol::identity::qorid;

TEST(QorId, ErrorTextsCarryTheirCodes) {
  using K = QorIdError::Kind;
  EXPECT_EQ((QorIdError{K::ChallengeInvalid, {}}).text(), "challenge expired or nonce mismatch (QOR-IDENT-1030)");
  EXPECT_EQ((QorIdError{K::DocumentStale, {}}).text(), "DID document stale (QOR-IDENT-1036)");
  EXPECT_EQ((QorIdError{K::DidResolutionFailed, "timeout"}).text(), "DID resolution failed (QOR-IDENT-1033): timeout");
  EXPECT_EQ((QorIdError{K::InvalidInput, "x"}).text(), "invalid input (QOR-IDENT-1038): x");
  EXPECT_EQ((QorIdError{K::SigningFailed, "m"}).code(), "QOR-IDENT-1037");
}

TEST(QorId, ProtocolAndHexFieldRules) {
  EXPECT_TRUE(check_protocol("qorid/1.0"));
  for (std::string bad : {"qorid/1.1", "QORID/1.0", "qorid/1.0 "}) {
    EXPECT_EQ(check_protocol(bad).error(), "unsupported QORID protocol version: " + bad + ", expected qorid/1.0");
  }
  struct Case {
    std::string text;
    std::string error;
  };
  std::string tenth_g = std::string(9, 'a') + "g" + std::string(54, 'a');
  const Case cases[] = {
      {std::string(66, 'a'), "expected exactly 32 bytes (64 hex chars)"},
      {std::string(63, 'a'), "Odd number of digits"},
      {tenth_g, "Invalid character 'g' at position 9"},
      {std::string(62, 'a'), "expected exactly 32 bytes (64 hex chars)"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_hex_32(c.text).error(), c.error) << c.text;
  auto upper = decode_hex_32(std::string(64, 'F'));
  ASSERT_TRUE(upper);
  EXPECT_EQ((*upper)[31], 0xFF);
  EXPECT_EQ(decode_hex_64(std::string(64, 'a')).error(), "expected exactly 64 bytes (128 hex chars)");
}

// The error of reading `json` as T, without the position suffix.
template <class T>
std::string json_error(const std::string& json) {
  auto r = record::from_json<T>(json);
  if (r) return "ok";
  auto m = r.error().message;
  return m.substr(0, m.find(" at line "));
}

TEST(QorId, JsonForms) {
  QorIdChallenge c{"qorid/1.0", {}, "relay.example", 1'000, 61'000};
  c.nonce[0] = 0xAB;
  auto text = record::to_json_string(c).value();
  const std::string nonce_hex = "ab" + std::string(62, '0');
  EXPECT_EQ(text, R"({"protocol":"qorid/1.0","nonce":")" + nonce_hex +
                      R"(","audience":"relay.example","issued_at":1000,"expires_at":61000})");
  EXPECT_EQ(record::from_json<QorIdChallenge>(text).value(), c);
  // upper-case digits read, an array in field order reads, unknown keys are skipped
  auto upper = R"({"comment":1,"protocol":"qorid/1.0","nonce":"AB)" + std::string(62, '0') +
               R"(","audience":"relay.example","issued_at":1000,"expires_at":61000})";
  EXPECT_EQ(record::from_json<QorIdChallenge>(upper).value(), c);
  EXPECT_EQ(record::from_json<QorIdChallenge>(R"(["qorid/1.0",")" + nonce_hex + R"(","relay.example",1000,61000])")
                .value(),
            c);

  QorIdResponse resp{"qorid/1.0", qor::did::DID::from("did:dht:x"), qor::did::SigningKeyId::Agent, c.nonce,
                     "relay.example", 2'000, {}};
  resp.signature[63] = 0x0F;
  auto rt = record::to_json_string(resp).value();
  EXPECT_NE(rt.find(R"("did":"did:dht:x","signing_key_id":"#agent")"), std::string::npos) << rt;
  EXPECT_NE(rt.find(R"("signature":")" + std::string(126, '0') + "0f\"}"), std::string::npos) << rt;
  EXPECT_EQ(record::from_json<QorIdResponse>(rt).value(), resp);

  auto without = [&](const std::string& key) {
    auto j = nlohmann::ordered_json::parse(rt);
    j.erase(key);
    return j.dump();
  };
  auto with = [&](const std::string& key, nlohmann::ordered_json v) {
    auto j = nlohmann::ordered_json::parse(rt);
    j[key] = std::move(v);
    return j.dump();
  };
  struct Case {
    std::string label;
    std::string error;
  };
  const Case cases[] = {
      {json_error<QorIdResponse>(without("signature")), "missing field `signature`"},
      {json_error<QorIdResponse>(without("signing_key_id")), "missing field `signing_key_id`"},
      {json_error<QorIdResponse>(with("protocol", "qorid/1.1")),
       "unsupported QORID protocol version: qorid/1.1, expected qorid/1.0"},
      {json_error<QorIdResponse>(with("protocol", "QORID/1.0")),
       "unsupported QORID protocol version: QORID/1.0, expected qorid/1.0"},
      {json_error<QorIdResponse>(with("nonce", std::string(63, 'a'))), "Odd number of digits"},
      {json_error<QorIdResponse>(with("nonce", std::string(66, 'a'))), "expected exactly 32 bytes (64 hex chars)"},
      {json_error<QorIdResponse>(with("signature", std::string(64, 'a'))),
       "expected exactly 64 bytes (128 hex chars)"},
      {json_error<QorIdResponse>(with("signature", std::string(9, 'a') + "g" + std::string(118, 'a'))),
       "Invalid character 'g' at position 9"},
      {json_error<QorIdResponse>(with("signing_key_id", "agent")),
       "unknown SigningKeyId: agent, expected \"#active\" or \"#agent\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.label, c.error);
}

}  // namespace
