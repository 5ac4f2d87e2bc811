#include "protocol/bridge/claiming.h"

#include <functional>

#include <gtest/gtest.h>

#include "primitives/primitives.h"

namespace {

using namespace qor::protocol::bridge;
using namespace qor::protocol::bridge::claiming;
namespace trust = qor::protocol::trust;

struct Person {
  primitives::Ed25519KeyPair keys;
  DID did;
  explicit Person(std::uint8_t seed) : keys(primitives::ed25519_from_seed(util::Bytes(32, seed)).value()) {
    qor::did::PublicKey k;
    std::copy(keys.public_key.begin(), keys.public_key.end(), k.begin());
    did = qor::did::did_from_ed25519_public_key(k);
  }
  util::Bytes sign(util::ByteView digest) const { return primitives::ed25519_sign(keys.secret.view(), digest).value(); }
};

struct Fixture {
  Person op{1}, ann{2}, mallory{3};
  BridgeConnector connector{"b1", op.did, "discord", BridgeMode::Cooperative, BridgeStatus::Active, "ctx", 1, 100};
  qor::clock::ManualClock clock{2'000'000};
  ShadowRegistry registry{"ctx"};

  Fixture() {
    ShadowCreationParams p{"shadow-ann", "b1", "@ann", {}, 10, BridgeMode::Cooperative, {}};
    (void)create_shadow(registry, registry.sender_keys, p).value();
  }

  trust::Attestation attestation(const Person& issuer, const Person& subject) const {
    trust::Attestation a;
    a.id = "att-1";
    a.attestation_type = trust::AttestationType::IdentityLink;
    a.issuer = issuer.did.as_str();
    a.subject = subject.did.as_str();
    a.claim = nlohmann::json{{"platform_handle", "@ann"}};
    a.issued_at = 1'000;
    resign(a, issuer);
    return a;
  }
  static void resign(trust::Attestation& a, const Person& issuer) {
    a.signature = issuer.sign(trust::canonical_attestation_bytes(a).value());
  }
  ClaimRequest request(const Person& claimant, trust::Attestation a) const {
    ClaimRequest r{std::move(a), "shadow-ann", claimant.did, "@ann", {}, 1'500};
    r.claim_signature = claimant.sign(claim_signing_digest(r));
    return r;
  }
  ClaimTrust trust_of() const { return {connector, clock, nullptr}; }
};

TEST(ClaimShadow, OperatorVouchedClaimSucceedsOnce) {
  Fixture f;
  auto req = f.request(f.ann, f.attestation(f.op, f.ann));
  auto event = claim_shadow(f.registry, req, f.trust_of());
  ASSERT_TRUE(event) << event.error().text();
  EXPECT_EQ(*event, (ShadowClaimEvent{"shadow-ann", f.ann.did, "@ann", "att-1", "ctx", 1'500}));
  EXPECT_EQ(f.registry.find("shadow-ann")->provenance_status, ShadowProvenanceStatus::Claimed);
  EXPECT_EQ(claim_shadow(f.registry, req, f.trust_of()).error().text(), "shadow shadow-ann has already been claimed");
}

TEST(ClaimShadow, RefusalsAndTheirTexts) {
  Fixture f;
  Fixture other;
  other.connector.bridge_id = "b2";
  trust::RevocationList revoked_list(trust::RevocationState{{"att-1", true}});
  struct Case {
    std::string label;
    std::function<ClaimRequest()> request;
    std::string text;
    const Fixture* fixture = nullptr;
    const trust::AttestationRevocationChecker* revocations = nullptr;
  };
  const Case cases[] = {
      {"unknown shadow", [&] { auto r = f.request(f.ann, f.attestation(f.op, f.ann)); r.shadow_id = "nope"; return r; },
       "shadow not found: nope"},
      {"wrong type",
       [&] {
         auto a = f.attestation(f.op, f.ann);
         a.attestation_type = trust::AttestationType::Endorsement;
         return f.request(f.ann, a);
       },
       "identity attestation is invalid: expected IdentityLink attestation, got Endorsement"},
      {"subject is someone else", [&] { return f.request(f.mallory, f.attestation(f.op, f.ann)); },
       "identity attestation is invalid: attestation subject " + f.ann.did.as_str() + " does not match claimant DID " +
           f.mallory.did.as_str()},
      {"revoked by issuer",
       [&] {
         auto a = f.attestation(f.op, f.ann);
         a.revocation_status = trust::RevocationStatus::revoked_at(5, "", f.op.did.as_str());
         return f.request(f.ann, a);
       },
       "identity attestation is invalid: attestation has been revoked"},
      {"handle not a string",
       [&] {
         auto a = f.attestation(f.op, f.ann);
         a.claim = nlohmann::json{{"platform_handle", 7}};
         return f.request(f.ann, a);
       },
       "identity attestation is invalid: attestation claim missing 'platform_handle' field"},
      {"other handle",
       [&] {
         auto a = f.attestation(f.op, f.ann);
         a.claim = nlohmann::json{{"platform_handle", "@bob"}};
         return f.request(f.ann, a);
       },
       "platform handle mismatch: attestation handle does not match shadow handle"},
      // the unsound rule accepted any self-signed statement
      {"self-attestation", [&] { return f.request(f.mallory, f.attestation(f.mallory, f.mallory)); },
       "attestation issuer " + f.mallory.did.as_str() +
           " is not trusted by bridge b1: only the bridge operator may vouch for a platform handle"},
      {"issuer is not the operator", [&] { return f.request(f.ann, f.attestation(f.mallory, f.ann)); },
       "attestation issuer " + f.mallory.did.as_str() +
           " is not trusted by bridge b1: only the bridge operator may vouch for a platform handle"},
      {"another bridge's connector", [&] { return f.request(f.ann, f.attestation(f.op, f.ann)); },
       "shadow shadow-ann is operated by bridge b1, not b2", &other},
      {"tampered attestation",
       [&] {
         auto a = f.attestation(f.op, f.ann);
         a.issued_at += 1;
         return f.request(f.ann, a);
       },
       "attestation signature verification failed: signature verification failed: equation not satisfied, S not "
       "reduced, or a small-order key or R"},
      {"expired",
       [&] {
         auto a = f.attestation(f.op, f.ann);
         a.expires_at = 1'999;  // the clock reads 2,000 s
         Fixture::resign(a, f.op);
         return f.request(f.ann, a);
       },
       ""},
      {"on the revocation list", [&] { return f.request(f.ann, f.attestation(f.op, f.ann)); }, "", nullptr,
       &revoked_list},
      {"short claim signature",
       [&] {
         auto r = f.request(f.ann, f.attestation(f.op, f.ann));
         r.claim_signature.resize(63);
         return r;
       },
       "claim request signature verification failed: signature must be 64 bytes, got 63"},
      {"claim signed over the raw preimage",
       [&] {
         auto r = f.request(f.ann, f.attestation(f.op, f.ann));
         r.timestamp += 1;
         return r;
       },
       "claim request signature verification failed: signature verification failed: equation not satisfied, S "
       "not reduced, or a small-order key or R"},
  };
  for (const auto& c : cases) {
    const Fixture& fx = c.fixture ? *c.fixture : f;
    ClaimTrust t{fx.connector, f.clock, c.revocations};
    auto registry = f.registry;
    auto r = claim_shadow(registry, c.request(), t);
    ASSERT_FALSE(r) << c.label;
    if (c.text.empty()) {
      EXPECT_TRUE(r.error().text().starts_with("identity attestation is invalid: ")) << c.label << ": " << r.error().text();
    } else {
      EXPECT_EQ(r.error().text(), c.text) << c.label;
    }
    EXPECT_EQ(registry.find("shadow-ann")->provenance_status, ShadowProvenanceStatus::Shadow) << c.label;
  }
}

}  // namespace
