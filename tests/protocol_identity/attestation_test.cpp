#include "protocol/identity/attestation.h"

#include <functional>

#include <gtest/gtest.h>

#include "primitives/primitives.h"

namespace {

using namespace qor::protocol::identity::attestation;
using qor::protocol::trust::RevocationStatus;

struct Signer {
  primitives::Ed25519KeyPair keys = primitives::ed25519_from_seed(util::Bytes(32, 7)).value();
  DID did = [this] {
    qor::did::PublicKey k;
    std::copy(keys.public_key.begin(), keys.public_key.end(), k.begin());
    return qor::did::did_from_ed25519_public_key(k);
  }();

  IdentityLinkAttestation signed_link() const {
    auto a = new_identity_link(did, "github.com", "ann", std::nullopt, VerificationMethod::OAuth, "token", 1'000);
    sign(a);
    return a;
  }
  void sign(IdentityLinkAttestation& a) const {
    auto digest = canonical_signing_bytes(a).value();
    a.signature = primitives::ed25519_sign(keys.secret.view(), digest).value();
  }
};

TEST(IdentityLink, FreshRecordIsWellFormedAndVerifies) {
  Signer s;
  auto a = s.signed_link();
  EXPECT_EQ(a.id.size(), 64u);
  EXPECT_EQ(a.attestation_type, "identity_link");
  EXPECT_EQ(a.subject, s.did);
  EXPECT_EQ(a.evidence.verified_at, 1'000u);
  EXPECT_TRUE(validate_structure(a).empty());
  EXPECT_TRUE(verify_signature(a, s.keys.public_key));
}

TEST(IdentityLink, WhatTheIdAndTheDigestCover) {
  Signer s;
  const auto base = s.signed_link();
  struct Case {
    std::string label;
    std::function<void(IdentityLinkAttestation&)> change;
    bool id_changes;
  };
  const Case cases[] = {
      {"platform_id", [](auto& a) { a.claim.platform_id = "42"; }, false},
      {"proof", [](auto& a) { a.evidence.proof = "other"; }, false},
      {"method", [](auto& a) { a.evidence.method = VerificationMethod::DnsRecord; }, false},
      {"verified_at", [](auto& a) { a.evidence.verified_at += 1; }, false},
      {"verifier", [](auto& a) { a.evidence.verifier_did = DID::from("did:dht:v"); }, false},
      {"revocation", [&](auto& a) { a.revocation_status = RevocationStatus::revoked_at(5, "lost", s.did.as_str()); }, false},
      {"expires_at 0", [](auto& a) { a.expires_at = 0; }, false},
      {"issued_at", [](auto& a) { a.issued_at += 1; }, true},
      {"platform", [](auto& a) { a.claim.platform = "gitlab.com"; }, true},
      {"handle", [](auto& a) { a.claim.platform_handle = "bob"; }, true},
      {"issuer", [](auto& a) { a.issuer = DID::from("did:dht:other"); }, true},
  };
  const auto base_digest = canonical_signing_bytes(base).value();
  for (const auto& c : cases) {
    auto a = base;
    c.change(a);
    auto id = IdentityLinkAttestation::compute_id(a.issuer, a.claim.platform, a.claim.platform_handle, a.issued_at);
    EXPECT_EQ(id != base.id, c.id_changes) << c.label;
    EXPECT_NE(canonical_signing_bytes(a).value(), base_digest) << c.label;
    auto verdict = verify_signature(a, s.keys.public_key);
    ASSERT_FALSE(verdict) << c.label;
    EXPECT_EQ(verdict.error().kind, AttestationSignatureError::Kind::SignatureVerification);
    if (c.id_changes) {
      auto errors = validate_structure(a);
      ASSERT_FALSE(errors.empty()) << c.label;
      EXPECT_EQ(errors.back(), "id mismatch: expected " + id + ", got " + base.id) << c.label;
    }
  }
}

TEST(IdentityLink, StructuralRulesAllReportedInOrder) {
  Signer s;
  auto a = s.signed_link();
  a.attestation_type = "identity\"link";
  a.subject = DID::from("did:dht:someone");
  a.id = "x";
  a.claim.link_type = "delegated";
  a.revocation_status = RevocationStatus::revoked_at(1, "r", "did:dht:mallory");
  a.expires_at = a.issued_at;
  const std::vector<std::string> expected = {
      "attestation_type must be \"identity_link\", got \"identity\\\"link\"",
      "issuer must equal subject for self-attestation",
      "id mismatch: expected " + IdentityLinkAttestation::compute_id(a.issuer, "github.com", "ann", 1'000) + ", got x",
      "link_type must be \"self_attestation\", got \"delegated\"",
      "revoked_by did:dht:mallory does not match issuer " + s.did.as_str(),
      "expires_at (1000) must be greater than issued_at (1000)",
  };
  EXPECT_EQ(validate_structure(a), expected);
  a.expires_at = 1'001;
  EXPECT_EQ(validate_structure(a).size(), 5u);
}

TEST(IdentityLink, SignatureCheckFailures) {
  Signer s;
  auto a = s.signed_link();
  EXPECT_EQ(verify_signature(a, util::Bytes(31, 1)).error().text(),
            "signature verification failed: public key must be 32 bytes, got 31");
  a.signature.clear();
  EXPECT_EQ(verify_signature(a, s.keys.public_key).error().text(),
            "signature verification failed: signature must be 64 bytes, got 0");
}

TEST(IdentityLink, MethodNamesAndEncodings) {
  EXPECT_EQ(verification_method_from_str("dns_record").value(), VerificationMethod::DnsRecord);
  for (std::string bad : {"OAuth", " oauth", ""}) {
    EXPECT_EQ(verification_method_from_str(bad).error(),
              "invalid verification method: " + bad +
                  "; expected 'oauth', 'signed_post', 'dns_record', or 'challenge_response'");
  }
  AttestationClaim claim{"p", "h", std::nullopt, "self_attestation"};
  EXPECT_EQ(record::to_msgpack(claim).value()[0], 0x83);
  claim.platform_id = "9";
  EXPECT_EQ(record::to_msgpack(claim).value()[0], 0x84);

  Signer s;
  auto a = s.signed_link();
  a.signature = {1, 2};
  EXPECT_EQ(record::to_json_string(a).value(),
            R"({"id":")" + a.id + R"(","type":"identity_link","issuer":")" + s.did.as_str() + R"(","subject":")" +
                s.did.as_str() +
                R"(","issued_at":1000,"claim":{"platform":"github.com","platform_handle":"ann",)"
                R"("link_type":"self_attestation"},"evidence":{"method":"oauth","proof":"token","verified_at":1000},)"
                R"("revocation_status":"Active","signature":[1,2]})");
}

TEST(IdentityLink, JsonReading) {
  Signer s;
  auto a = s.signed_link();
  a.expires_at = 5'000;
  a.claim.platform_id = "42";
  a.revocation_status = RevocationStatus::revoked_at(3'000, "lost", s.did.as_str());
  auto text = record::to_json_string(a).value();
  auto back = record::from_json<IdentityLinkAttestation>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, a);

  // absent optionals: missing or null; unknown keys skipped; signature as a string's bytes
  auto j = nlohmann::ordered_json::parse(record::to_json_string(s.signed_link()).value());
  j["expires_at"] = nullptr;
  j["evidence"]["verifier_did"] = nullptr;
  j["note"] = "skipped";
  j["signature"] = "ab";
  auto lenient = record::from_json<IdentityLinkAttestation>(j.dump());
  ASSERT_TRUE(lenient) << lenient.error().message;
  EXPECT_FALSE(lenient->expires_at);
  EXPECT_FALSE(lenient->evidence.verifier_did);
  EXPECT_EQ(lenient->signature, (util::Bytes{'a', 'b'}));

  j.erase("claim");
  EXPECT_EQ(record::from_json<IdentityLinkAttestation>(j.dump()).error().message.rfind("missing field `claim`", 0), 0u);
  auto bad_method = nlohmann::ordered_json::parse(text);
  bad_method["evidence"]["method"] = "OAuth";
  EXPECT_EQ(record::from_json<IdentityLinkAttestation>(bad_method.dump()).error().message.rfind(
                "unknown variant `OAuth`, expected one of `oauth`, `signed_post`, `dns_record`, `challenge_response`", 0),
            0u);
}

}  // namespace
