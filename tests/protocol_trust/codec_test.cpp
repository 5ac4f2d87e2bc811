#include "protocol/trust/codec.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "protocol/trust/aggregate.h"

namespace qor::protocol::trust {
namespace {

std::string hex_of(std::string_view s) { return util::hex_encode(util::as_bytes(s)); }

TEST(RevocationStatusCodec, WrittenBytes) {
  EXPECT_EQ(util::hex_encode(record::to_msgpack(RevocationStatus::active()).value()), "a6416374697665");
  const auto revoked = RevocationStatus::revoked_at(5, "", "D");
  EXPECT_EQ(util::hex_encode(record::to_msgpack(revoked).value()),
            "81a7" + hex_of("Revoked") + "83aa" + hex_of("revoked_at") + "05a6" + hex_of("reason") + "a0aa" +
                hex_of("revoked_by") + "a144");
  EXPECT_EQ(util::hex_encode(record::to_msgpack(revoked, {record::Form::Positional}).value()),
            "81a7" + hex_of("Revoked") + "9305a0a144");
  EXPECT_EQ(record::to_json_string(revoked).value(), R"({"Revoked":{"revoked_at":5,"reason":"","revoked_by":"D"}})");
}

util::Bytes mp_codec(std::function<void(msgpack::Writer&)> f) {
  msgpack::Writer w;
  f(w);
  return w.take();
}

TEST(RevocationStatusCodec, ReadingDefaultsAndRefusals) {
  auto revoked_with = [](std::function<void(msgpack::Writer&)> body) {
    return mp_codec([&](msgpack::Writer& w) {
      w.map_header(1);
      w.str("Revoked");
      body(w);
    });
  };
  auto read = [](const util::Bytes& b) { return record::from_msgpack<RevocationStatus>(b); };
  EXPECT_EQ(read(revoked_with([](msgpack::Writer& w) {
              w.map_header(2);
              w.str("revoked_at");
              w.uint(9);
              w.str("reason");
              w.nil();
            })).value(),
            RevocationStatus::revoked_at(9, "", "did:unknown:pre-migration"));
  EXPECT_EQ(read(revoked_with([](msgpack::Writer& w) {
              w.array_header(1);
              w.uint(7);
            })).value(),
            RevocationStatus::revoked_at(7, "", "did:unknown:pre-migration"));
  EXPECT_EQ(read(revoked_with([](msgpack::Writer& w) { w.array_header(0); })).error().message,
            "invalid length 0, expected struct variant RevocationStatus::Revoked with 3 elements");
  EXPECT_EQ(read(revoked_with([](msgpack::Writer& w) { w.map_header(0); })).error().message,
            "missing field `revoked_at`");
  EXPECT_EQ(read(mp_codec([](msgpack::Writer& w) {
              w.map_header(1);
              w.str("Active");
              w.nil();
            })).value(),
            RevocationStatus::active());
  EXPECT_FALSE(read(mp_codec([](msgpack::Writer& w) { w.str("Revoked"); })));
  EXPECT_EQ(read(mp_codec([](msgpack::Writer& w) { w.str("Paused"); })).error().message,
            "unknown variant `Paused`, expected `Active` or `Revoked`");
}

TEST(AttestationCodec, BothFormsRoundTripAndOldRecordsRead) {
  Attestation a;
  a.id = "att-1";
  a.attestation_type = AttestationType::OutletIntegrity;
  a.issuer = "did:dht:zi";
  a.subject = "did:dht:zs";
  a.claim = {{"b", 1}, {"a", {1.5, -2, "x", nullptr, true}}};
  a.evidence = AttestationEvidence{"hash", {{"sha256", "00"}}};
  a.issued_at = 10;
  a.expires_at = 20;
  a.renewal_interval = Duration{30, 5};
  a.revocation_status = RevocationStatus::revoked_at(1, "r", "did:dht:zi");
  a.signature = util::Bytes(64, 3);
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto back = record::from_msgpack<Attestation>(record::to_msgpack(a, {form}).value());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, a);
  }
  CachedAttestation cached{a, 100, 300};
  EXPECT_EQ(record::from_msgpack<CachedAttestation>(record::to_msgpack(cached).value()).value(), cached);

  // A record without the optional members reads with them absent.
  auto minimal = mp_codec([](msgpack::Writer& w) {
    w.map_header(8);
    w.str("id"), w.str("x");
    w.str("attestation_type"), w.uint(7);
    w.str("issuer"), w.str("i");
    w.str("subject"), w.str("s");
    w.str("claim"), w.nil();
    w.str("issued_at"), w.uint(1);
    w.str("revocation_status"), w.str("Active");
    w.str("signature"), w.str("ab");
  });
  auto m = record::from_msgpack<Attestation>(minimal);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->attestation_type, AttestationType::ParticipationWitness);
  EXPECT_FALSE(m->evidence || m->expires_at || m->renewal_interval || m->renewed_at);
  EXPECT_EQ(m->signature, (util::Bytes{'a', 'b'}));

  auto short_array = mp_codec([](msgpack::Writer& w) {
    w.array_header(11);
    w.str("x");
    w.str("Endorsement");
    w.str("i");
    w.str("s");
    w.nil();
    w.nil();
    w.uint(1);
    w.nil();
    w.nil();
    w.nil();
    w.str("Active");
  });
  EXPECT_EQ(record::from_msgpack<Attestation>(short_array).error().message,
            "invalid length 11, expected struct Attestation with 12 elements");
}

}  // namespace
}  // namespace qor::protocol::trust

namespace qor::protocol::trust {
namespace {

TEST(TrustJson, AttestationAndRevocationStatusRead) {
  auto status = [](std::string_view text) { return record::from_json<RevocationStatus>(text); };
  EXPECT_EQ(status(R"({"Revoked":{"revoked_at":3,"reason":"x"}})").value(),
            RevocationStatus::revoked_at(3, "x", "did:unknown:pre-migration"));
  EXPECT_EQ(status(R"({"Revoked":[7]})").value(), RevocationStatus::revoked_at(7, "", "did:unknown:pre-migration"));
  EXPECT_EQ(status(R"({"Revoked":{"revoked_at":3,"reason":null}})")->revoked->reason, "");
  EXPECT_EQ(status(R"({"Active":null})").value(), RevocationStatus::active());
  EXPECT_FALSE(status(R"("Revoked")"));
  EXPECT_FALSE(status(R"({"Revoked":[]})"));
  EXPECT_EQ(status(R"({"Revoked":{}})").error().message.rfind("missing field `revoked_at`", 0), 0u);

  const std::string base = R"("id":"a","attestation_type":"Endorsement","issuer":"i","subject":"s",)"
                           R"("claim":{"z":1,"a":[true]},"issued_at":5,"revocation_status":"Active")";
  auto a = record::from_json<Attestation>("{" + base + R"(,"signature":[1,2],"unknown":0})");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->claim, nlohmann::json::parse(R"({"a":[true],"z":1})"));
  EXPECT_FALSE(a->evidence || a->expires_at || a->renewal_interval || a->renewed_at);
  EXPECT_EQ(a->signature, (util::Bytes{1, 2}));
  auto unsigned_one = record::from_json<Attestation>("{" + base + "}");
  EXPECT_EQ(unsigned_one.error().message.rfind("missing field `signature`", 0), 0u) << unsigned_one.error().message;
  // The writer gives all twelve keys, absent ones as null, and reads back.
  const auto text = record::to_json_string(*a).value();
  EXPECT_NE(text.find(R"("evidence":null)"), std::string::npos) << text;
  EXPECT_EQ(record::from_json<Attestation>(text).value(), *a);
}

}  // namespace
}  // namespace qor::protocol::trust
