#include "protocol/ucan/token.h"

#include <gtest/gtest.h>

#include "bytes/base64url.h"
#include "minting.h"
#include "protocol/ucan/revoke.h"

namespace qor::protocol::crypto::ucan {
namespace {

using testing::NOW;
using testing::World;

std::string b64(std::string_view s) {
  return util::base64url_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

const std::string GOOD_HEADER = R"({"alg":"EdDSA","typ":"JWT","ucv":"0.10.0"})";
const std::string GOOD_PAYLOAD = R"({"iss":"did:a","aud":"did:b","exp":5,"nnc":"n","att":[],"prf":[]})";
const std::string SIG = b64(std::string(64, 'x'));

std::string token(const std::string& header, const std::string& payload, const std::string& sig = SIG) {
  return b64(header) + "." + b64(payload) + "." + sig;
}

TEST(UcanTokenFormat, HeaderAndPayloadEncodeCompactInDeclaredOrder) {
  EXPECT_EQ(*encode_header(UcanHeader::make()), GOOD_HEADER);
  EXPECT_EQ(*encode_header(UcanHeader::with_kid("#agent")), R"({"alg":"EdDSA","typ":"JWT","ucv":"0.10.0","kid":"#agent"})");
  EXPECT_EQ(UcanHeader::for_signing_key(did::SigningKeyId::Active, "x").kid, "#active");
  EXPECT_EQ(UcanHeader::for_signing_key(std::nullopt, "#k1").kid, "#k1");
  EXPECT_EQ(UcanHeader::for_signing_key(std::nullopt, std::nullopt).kid, std::nullopt);

  UcanPayload p;
  p.iss = "did:a";
  p.aud = "did:b";
  p.exp = 10;
  p.nbf = 1;
  p.nnc = "n";
  p.att = {{"qor:ctx:c/messages:read", "read"}};
  p.prf = {"bafyreiabc"};
  p.fct = nlohmann::json{{"qor_key_scope", "#agent"}};
  trust::caveats::InvocationCaveats nb;
  nb.max_calls = 3;
  nb.origin_kind = context::outlets::OutletKind::Query;
  p.nb = nb;
  EXPECT_EQ(*encode_payload(p),
            R"({"iss":"did:a","aud":"did:b","exp":10,"nbf":1,"nnc":"n","att":[{"with":"qor:ctx:c/messages:read","can":"read"}],)"
            R"("prf":["bafyreiabc"],"fct":{"qor_key_scope":"#agent"},"nb":{"maxCalls":3,"originKind":"query"}})");
  p.nbf.reset();
  p.fct.reset();
  p.nb.reset();
  EXPECT_EQ(*encode_payload(p), R"({"iss":"did:a","aud":"did:b","exp":10,"nnc":"n","att":[{"with":"qor:ctx:c/messages:read","can":"read"}],"prf":["bafyreiabc"]})");
}

TEST(UcanTokenFormat, MintedTokenParsesBackWithItsExactText) {
  World w;
  auto t = w.mint({.iss = "alice", .aud = "bob", .with = {"qor:ctx:c1/messages:read"},
                   .fct = nlohmann::json{{"qor_key_scope", "#agent"}}});
  auto again = validate::parse_ucan(t.raw).value();
  EXPECT_EQ(again, t);
  EXPECT_EQ(t.payload.key_scope(), "#agent");
  EXPECT_EQ(t.signature.size(), 64u);
  EXPECT_EQ(proof_id(t.raw), "bafyrei" + revoke::compute_revocation_cid(t.raw));
}

TEST(UcanTokenFormat, ParseErrorsInOrder) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "malformed token: expected 3 JWT segments, got 1"},
      {"a.b", "malformed token: expected 3 JWT segments, got 2"},
      {"a.b.c.d", "malformed token: expected 3 JWT segments, got 4"},
      {b64(GOOD_HEADER) + "=." + b64(GOOD_PAYLOAD) + "." + SIG, "malformed token: header base64url decode failed: "},
      {b64(GOOD_HEADER) + "." + b64(GOOD_PAYLOAD) + "=." + SIG, "malformed token: payload base64url decode failed: "},
      // a bad signature segment is reported before an unreadable header
      {b64("{") + "." + b64(GOOD_PAYLOAD) + "." + SIG + "=", "malformed token: signature base64url decode failed: "},
      {token(R"({"alg":"EdDSA","ucv":"0.10.0"})", GOOD_PAYLOAD), "deserialization failed: header: missing field `typ`"},
      {token(GOOD_HEADER, R"({"iss":"a","aud":"b","exp":5,"nnc":"n","att":[]})"),
       "deserialization failed: payload: missing field `prf`"},
      {token(GOOD_HEADER, R"({"iss":"a","iss":"a","aud":"b","exp":5,"nnc":"n","att":[],"prf":[]})"),
       "deserialization failed: payload: duplicate field `iss`"},
      {token(GOOD_HEADER, R"({"iss":"a","aud":"b","exp":-5,"nnc":"n","att":[],"prf":[]})"),
       "deserialization failed: payload: invalid value"},
      // the header check runs last: a bad payload is reported first
      {token(R"({"alg":"ES256","typ":"JWT","ucv":"0.9.0"})", "{"), "deserialization failed: payload: "},
      {token(R"({"alg":"ES256","typ":"JWT","ucv":"0.9.0"})", GOOD_PAYLOAD),
       "unsupported algorithm: expected EdDSA, got ES256"},
      {token(R"({"alg":"EdDSA","typ":"JWT","ucv":"0.9.0"})", GOOD_PAYLOAD),
       "unsupported UCAN version: expected 0.10.0, got 0.9.0"},
  };
  for (const auto& c : cases) {
    auto r = validate::parse_ucan(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << r.error().to_string() << " / wanted " << c.error;
  }
}

TEST(UcanTokenFormat, LenientWhereTheFormatIs) {
  auto t = validate::parse_ucan(
      token(R"({"alg":"EdDSA","typ":"UCAN","ucv":"0.10.0"})",
            R"({"iss":"a","aud":"b","exp":5,"nnc":"n","att":[],"prf":[],"extra":1,"fct":{"qor_key_scope":7}})",
            b64("short")));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->payload.key_scope(), std::nullopt);
  EXPECT_EQ(t->signature.size(), 5u);
}

}  // namespace
}  // namespace qor::protocol::crypto::ucan
