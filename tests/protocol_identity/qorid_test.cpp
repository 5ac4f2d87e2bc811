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

}  // namespace
