#include "protocol/participation/profile.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "primitives/primitives.h"
#include "wire.h"

namespace qor::protocol::trust::participation {
namespace {

using namespace participation_test;
using F = ParticipationFact;
using K = ParticipationThreshold::Kind;
using Kind = ParticipationAdmissionError::Kind;

constexpr std::uint64_t NOW = 1'700'000'000;
const std::string SUBJECT_PROFILE = "did:dht:zsubject";

struct Signer {
  primitives::Ed25519KeyPair key = primitives::ed25519_generate();
  PublicKey32 pk() const {
    PublicKey32 out;
    std::copy(key.public_key.begin(), key.public_key.end(), out.begin());
    return out;
  }
  ParticipationProfile sign(ParticipationProfile p) const {
    p.signer_public_key = pk();
    auto sig = primitives::ed25519_sign(key.secret.view(), p.signable_bytes()).value();
    std::copy(sig.begin(), sig.end(), p.signature.begin());
    return p;
  }
};

ParticipationProfile profile(std::uint64_t updated_at, std::uint64_t attestations = 5,
                             const std::string& subject = SUBJECT_PROFILE) {
  ParticipationProfile p;
  p.subject_did = subject;
  p.participation_duration_secs = 86400;
  p.attestation_count = attestations;
  p.updated_at = updated_at;
  return p;
}

RequireParticipation require(F fact, K kind, std::uint64_t bound, std::uint64_t max_age = 3600,
                             std::uint32_t min_contexts = 1) {
  return {fact, ParticipationThreshold::make(kind, bound), max_age, min_contexts};
}

std::string check(const std::vector<RequireParticipation>& reqs, const std::vector<ParticipationProfile>& profiles,
                  std::string_view subject = SUBJECT_PROFILE, std::uint64_t now = NOW) {
  auto r = verify_participation_requirements(now, subject, reqs, profiles);
  return r ? "ok" : r.error().to_string();
}

TEST(ParticipationProfile, SignableBytes) {
  ParticipationProfile p;
  p.subject_did = "ab";
  p.updated_at = 0x0102030405060708;
  p.outlet_invocation_count_anchored = true;
  const auto bytes = p.signable_bytes();
  ASSERT_EQ(bytes.size(), 156u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 21), "QOR-PARTICIPATION-V1:");
  EXPECT_EQ(util::hex_encode(util::ByteView(bytes).subspan(21, 6)), "000000026162");
  EXPECT_EQ(bytes[57 + 2], 0x01);
  EXPECT_EQ(util::hex_encode(util::ByteView(bytes).subspan(82 + 2, 8)), "0102030405060708");

  auto same = p;
  same.signature[0] ^= 1;
  EXPECT_EQ(same.signable_bytes(), bytes);
  const std::vector<void (*)(ParticipationProfile&)> changes = {
      [](ParticipationProfile& q) { q.subject_did = "ac"; },
      [](ParticipationProfile& q) { q.participation_duration_secs = 1; },
      [](ParticipationProfile& q) { q.governance_actions_against = 1; },
      [](ParticipationProfile& q) { q.governance_actions_by = 1; },
      [](ParticipationProfile& q) { q.outlet_invocation_count = 1; },
      [](ParticipationProfile& q) { q.outlet_invocation_count_anchored = false; },
      [](ParticipationProfile& q) { q.context_creation_count = 1; },
      [](ParticipationProfile& q) { q.role_progression_count = 1; },
      [](ParticipationProfile& q) { q.attestation_count = 1; },
      [](ParticipationProfile& q) { q.updated_at = 1; },
      [](ParticipationProfile& q) { q.event_log_root[31] = 1; },
      [](ParticipationProfile& q) { q.signer_public_key[0] = 1; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    auto q = p;
    changes[i](q);
    EXPECT_NE(q.signable_bytes(), bytes) << "change " << i;
  }
}

TEST(ParticipationProfile, JsonReading) {
  const Signer s;
  const auto p = s.sign(profile(NOW));
  const std::string json = record::to_json_string(p).value();
  EXPECT_EQ(json_read<ParticipationProfile>(json), p);

  std::string zeros32 = "[0", zeros64 = "[0";
  for (int i = 1; i < 32; ++i) zeros32 += ",0";
  for (int i = 1; i < 64; ++i) zeros64 += ",0";
  zeros32 += "]";
  zeros64 += "]";
  auto positional = [&](const std::string& root, const std::string& sig) {
    return R"(["did:dht:x",1,2,3,4,true,5,6,7,8,)" + root + "," + zeros32 + "," + sig + "]";
  };
  const auto read = json_read<ParticipationProfile>(positional(zeros32, '"' + std::string(64, 'a') + '"'));
  EXPECT_EQ(read.role_progression_count, 6u);
  EXPECT_TRUE(read.outlet_invocation_count_anchored);
  EXPECT_EQ(read.signature[63], 'a');

  const std::pair<std::string, std::string> cases[] = {
      {positional(zeros32, '"' + std::string(63, 'a') + '"'), "invalid length 63, expected a byte array of length 64"},
      {positional(zeros32, zeros64.substr(0, zeros64.size() - 1) + ",0]"),
       "invalid length 65, expected a byte array of length 64"},
      {positional("[0]", zeros64), "invalid length 1, expected an array of length 32"},
      {positional(zeros32, zeros64.substr(0, zeros64.size() - 3) + ",256]"), "invalid value: integer `256`, expected u8"},
      {R"(["did:dht:x",1])", "invalid length 2, expected struct ParticipationProfile with 13 elements"},
      {R"({"subject_did":"did:dht:x"})", "missing field `participation_duration_secs`"},
      {"1", "invalid type: integer `1`, expected struct ParticipationProfile"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(json_error<ParticipationProfile>(text), error) << text;
}

TEST(ParticipationCheck, OrderOfRefusals) {
  const Signer s1, s2;
  const auto good = s1.sign(profile(NOW - 10));
  auto bad = good;
  bad.signature[5] ^= 1;
  const auto at_least_5 = require(F::AttestationCount, K::AtLeast, 5);
  const auto at_least_10 = require(F::AttestationCount, K::AtLeast, 10);
  const std::string bad_sig = "invalid signature on statement for " + SUBJECT_PROFILE + " (signer " +
                              util::hex_encode(util::ByteView(good.signer_public_key.data(), 8)) +
                              "): signature verification failed: signature error: Verification equation was not "
                              "satisfied";
  struct Case {
    const char* name;
    std::vector<RequireParticipation> reqs;
    std::vector<ParticipationProfile> profiles;
    std::string subject;
    std::string result;
  };
  const Case cases[] = {
      {"empty subject first", {}, {}, "", "expected_subject must not be empty"},
      {"no requirements, nothing verified", {}, {bad}, SUBJECT_PROFILE, "ok"},
      {"met", {at_least_5}, {good}, SUBJECT_PROFILE, "ok"},
      {"other subjects ignored, signatures unread", {at_least_5},
       {good, s2.sign(profile(NOW, 5, "did:dht:other")), [&] {
          auto o = bad;
          o.subject_did = "DID:DHT:ZSUBJECT";
          return o;
        }()},
       SUBJECT_PROFILE, "ok"},
      {"no matching profile", {require(F::AttestationCount, K::LessThan, 5)}, {}, SUBJECT_PROFILE,
       "threshold not met for AttestationCount: value 0 does not satisfy LessThan(5)"},
      {"letter case matters", {at_least_5}, {good}, "DID:DHT:ZSUBJECT",
       "threshold not met for AttestationCount: value 0 does not satisfy AtLeast(5)"},
      {"bad signature beats satisfying profiles", {at_least_5}, {good, bad}, SUBJECT_PROFILE, bad_sig},
      {"bad signature on a stale profile", {at_least_5}, {good, [&] {
                                                           auto b = s1.sign(profile(1));
                                                           b.signature[0] ^= 1;
                                                           return b;
                                                         }()},
       SUBJECT_PROFILE, bad_sig},
      {"largest fresh count reported", {at_least_10}, {s1.sign(profile(NOW, 3)), s2.sign(profile(NOW, 7))}, SUBJECT_PROFILE,
       "threshold not met for AttestationCount: value 7 does not satisfy AtLeast(10)"},
      {"first failing requirement", {require(F::GovernanceActionsBy, K::GreaterThan, 0), at_least_10}, {good}, SUBJECT_PROFILE,
       "threshold not met for GovernanceActionsBy: value 0 does not satisfy GreaterThan(0)"},
      {"equals zero", {require(F::GovernanceActionsAgainst, K::Equals, 0)}, {good}, SUBJECT_PROFILE, "ok"},
      {"min_contexts 0 still needs one", {require(F::AttestationCount, K::AtLeast, 6, 3600, 0)}, {good}, SUBJECT_PROFILE,
       "threshold not met for AttestationCount: value 5 does not satisfy AtLeast(6)"},
      {"one key counts once", {require(F::AttestationCount, K::AtLeast, 5, 3600, 2)},
       {good, s1.sign(profile(NOW - 20))}, SUBJECT_PROFILE, "insufficient contexts for AttestationCount: need 2 distinct signers, found 1"},
      {"two keys", {require(F::AttestationCount, K::AtLeast, 5, 3600, 2)}, {good, s2.sign(profile(NOW - 20))}, SUBJECT_PROFILE,
       "ok"},
      {"age equal to the maximum", {require(F::AttestationCount, K::AtLeast, 5, 10)}, {good}, SUBJECT_PROFILE, "ok"},
      {"one second older", {require(F::AttestationCount, K::AtLeast, 5, 9)}, {good}, SUBJECT_PROFILE,
       "all records too stale for AttestationCount: newest updated_at 1699999990, current_time 1700000000, "
       "max_age_secs 9"},
      {"300 s ahead counts", {at_least_5}, {s1.sign(profile(NOW + 300))}, SUBJECT_PROFILE, "ok"},
      {"301 s ahead is skipped, yet the newest", {at_least_5}, {s1.sign(profile(NOW + 301)), s2.sign(profile(1))},
       SUBJECT_PROFILE,
       "all records too stale for AttestationCount: newest updated_at 1700000301, current_time 1700000000, "
       "max_age_secs 3600"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.reqs, c.profiles, c.subject), c.result) << c.name;

  // Near the end of time the skew limit saturates instead of wrapping.
  EXPECT_EQ(check({at_least_5}, {s1.sign(profile(UINT64_MAX))}, SUBJECT_PROFILE, UINT64_MAX - 10), "ok");
  EXPECT_EQ(verify_participation_requirements(NOW, SUBJECT_PROFILE, {require(F::AttestationCount, K::AtLeast, 5, 3600, 2)},
                                              {good, s1.sign(profile(NOW))})
                .error(),
            ParticipationAdmissionError::insufficient_contexts(F::AttestationCount, 2, 1));
}

TEST(ParticipationCheck, SignatureRefusals) {
  const Signer s;
  const auto good = s.sign(profile(NOW));
  const auto at_least_5 = require(F::AttestationCount, K::AtLeast, 5);

  // A key that is no curve point (y = 2 has no x).
  auto off_curve = good;
  off_curve.signer_public_key = {};
  off_curve.signer_public_key[0] = 2;
  EXPECT_EQ(verify_participation_requirements(NOW, SUBJECT_PROFILE, {at_least_5}, {off_curve}).error().reason,
            "invalid public key: signature error: Cannot decompress Edwards point");
  EXPECT_EQ(verify_participation_requirements(NOW, SUBJECT_PROFILE, {at_least_5}, {off_curve}).error().signer,
            "0200000000000000");

  // S + L_PROFILE verifies the same equation but is no canonical scalar.
  static constexpr std::uint8_t L_PROFILE[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                         0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  auto high = good;
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = high.signature[32 + i] + L_PROFILE[i] + carry;
    high.signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_EQ(verify_participation_requirements(NOW, SUBJECT_PROFILE, {at_least_5}, {high}).error().reason,
            "signature verification failed: signature error: Cannot use scalar with high-bit set");

  // The identity point as key: S·B = R holds for any R = S·B, which plain
  // verification accepts; the strict check refuses the small-order key.
  auto small = profile(NOW);
  small.signer_public_key = {};
  small.signer_public_key[0] = 1;
  std::uint8_t scalar[32];
  crypto_core_ed25519_scalar_random(scalar);
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(small.signature.data(), scalar), 0);
  std::copy(scalar, scalar + 32, small.signature.begin() + 32);
  const auto e = verify_participation_requirements(NOW, SUBJECT_PROFILE, {at_least_5}, {small}).error();
  EXPECT_EQ(e.kind, Kind::InvalidSignature);
  EXPECT_EQ(e.reason, "signature verification failed: signature error: Verification equation was not satisfied");
}

TEST(ParticipationCheck, TrustedSignersOnly) {
  const Signer trusted, stranger;
  const auto req = require(F::AttestationCount, K::AtLeast, 5, 3600, 2);
  const std::vector<ParticipationProfile> profiles = {trusted.sign(profile(NOW)), stranger.sign(profile(NOW))};
  EXPECT_TRUE(verify_participation_requirements(NOW, SUBJECT_PROFILE, {req}, profiles).has_value());
  const std::set<PublicKey32> only{trusted.pk()};
  EXPECT_EQ(verify_participation_requirements(NOW, SUBJECT_PROFILE, {req}, profiles, only).error().to_string(),
            "insufficient contexts for AttestationCount: need 2 distinct signers, found 1");
  EXPECT_EQ(verify_participation_requirements(NOW, SUBJECT_PROFILE, {req}, {profiles[1]}, only).error().kind,
            Kind::ThresholdNotMet);
}

}  // namespace
}  // namespace qor::protocol::trust::participation
