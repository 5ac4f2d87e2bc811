#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "protocol/trust/challenge.h"

namespace qor::protocol::trust::challenge {
namespace {

ChallengeVerification sample() {
  ChallengeVerification v;
  v.verification_id = "id-1";
  v.verifier_did = "did:dht:zv";
  v.subject_did = "did:dht:zs";
  v.capability_uri = "qor:capability:schema-validation/v1";
  v.challenge_type = ChallengeType::schema_validation();
  v.verification_method.challenge_verified = v.challenge_type;
  v.passed = true;
  v.test_count = 3;
  v.pass_count = 3;
  v.result = {{"passed", true}, {"detail", {1, 2}}};
  v.completed_at = 10;
  v.verified_at = 11;
  v.expires_at = 12;
  v.context_id = "ctx";
  v.verifier_signature = util::Bytes(64, 0xAA);
  return v;
}

util::Bytes mp(std::function<void(msgpack::Writer&)> f) {
  msgpack::Writer w;
  f(w);
  return w.take();
}

TEST(ChallengeVerificationCodec, RoundTripsAndStoresSignatureAsIntegers) {
  const auto v = sample();
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto back = record::from_msgpack<ChallengeVerification>(record::to_msgpack(v, {form}).value());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, v);
  }
  const auto named = util::hex_encode(record::to_msgpack(v).value());
  EXPECT_EQ(named.substr(0, 2), "de");  // map of 16 entries
  EXPECT_NE(named.find("dc0040ccaa"), std::string::npos);  // 64 integers, not a byte string
  EXPECT_EQ(record::to_json_value(v)->at("verification_method").dump(),
            R"({"ChallengeVerified":{"challenge_type":"qor:capability:schema-validation/v1"}})");
}

TEST(ChallengeVerificationCodec, ReadingRules) {
  auto with = [](std::function<void(msgpack::Writer&, int&)> edit) {
    // The named form of sample() minus score and context_id, with edits appended.
    msgpack::Writer tail;
    int extra = 0;
    edit(tail, extra);
    auto v = sample();
    msgpack::Writer w;
    w.map_header(14 + extra);
    auto put = [&](std::string_view k, auto f) {
      w.str(k);
      f();
    };
    put("challenge_id", [&] { w.str(v.verification_id); });
    put("challenger_did", [&] { w.str(v.verifier_did); });
    put("responder_did", [&] { w.str(v.subject_did); });
    put("capability_uri", [&] { w.str(v.capability_uri); });
    put("challenge_type", [&] { w.str("SchemaValidation"); });
    put("verification_method", [&] { w.str("SelfAttested"); });
    put("passed", [&] { w.boolean(false); });
    put("test_count", [&] { w.uint(1); });
    put("pass_count", [&] { w.uint(0); });
    put("result", [&] { w.nil(); });
    put("completed_at", [&] { w.uint(1); });
    put("verified_at", [&] { w.uint(2); });
    put("expires_at", [&] { w.uint(3); });
    put("verifier_signature", [&] { w.bin(util::Bytes(64, 1)); });
    w.raw(tail.bytes());
    return record::from_msgpack<ChallengeVerification>(w.take());
  };
  auto plain = with([](msgpack::Writer&, int&) {});
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->verification_id, "id-1");
  EXPECT_EQ(plain->verifier_did, "did:dht:zv");
  EXPECT_FALSE(plain->score || plain->context_id);
  EXPECT_FALSE(plain->verification_method.challenge_verified);
  EXPECT_EQ(plain->challenge_type, ChallengeType::schema_validation());

  EXPECT_EQ(with([](msgpack::Writer& w, int& n) {
              ++n;
              w.str("verification_id");
              w.str("again");
            }).error().message,
            "duplicate field `verification_id`");
  EXPECT_TRUE(with([](msgpack::Writer& w, int& n) {
    ++n;
    w.uint(16);  // past the last position: skipped
    w.str("x");
  }));

  auto fifteen = mp([](msgpack::Writer& w) {
    w.array_header(15);
    for (int i = 0; i < 4; ++i) w.str("x");
    w.str("qor:capability:a/v1");
    w.str("SelfAttested");
    w.boolean(true);
    w.nil();
    for (int i = 0; i < 2; ++i) w.uint(0);
    w.nil();
    for (int i = 0; i < 3; ++i) w.uint(0);
    w.nil();
  });
  EXPECT_EQ(record::from_msgpack<ChallengeVerification>(fifteen).error().message,
            "invalid length 15, expected struct ChallengeVerification with 16 elements");

  auto method = [](std::function<void(msgpack::Writer&)> f) {
    return record::from_msgpack<VerificationMethod>(mp(f));
  };
  EXPECT_FALSE(method([](msgpack::Writer& w) { w.str("ChallengeVerified"); }));
  EXPECT_FALSE(method([](msgpack::Writer& w) {
                 w.map_header(1);
                 w.str("SelfAttested");
                 w.nil();
               })->challenge_verified);
  EXPECT_EQ(method([](msgpack::Writer& w) {
              w.map_header(1);
              w.str("ChallengeVerified");
              w.array_header(1);
              w.str("RateLimitCompliance");
            })->challenge_verified->text(),
            "qor:capability:rate-limit-compliance/v1");
}

}  // namespace
}  // namespace qor::protocol::trust::challenge
