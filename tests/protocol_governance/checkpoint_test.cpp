#include <gtest/gtest.h>

#include <map>
#include <string>

#include "bytes/hex.h"
#include "primitives/primitives.h"
#include "protocol/governance/checkpoint.h"

namespace gov = qor::protocol::context::governance;
using gov::CheckpointAttestationStatus;
using gov::ContextCheckpoint;
using gov::CosignedCheckpoint;
using qor::did::DID;

namespace {

gov::Hash32 counting_root() {
  gov::Hash32 r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i);
  return r;
}

std::string numbers(const gov::Hash32& h) {
  std::string s = "[";
  for (std::size_t i = 0; i < h.size(); ++i) s += (i ? "," : "") + std::to_string(h[i]);
  return s + "]";
}

ContextCheckpoint sample() {
  ContextCheckpoint c;
  c.checkpoint_seq = 1;
  c.merkle_root = counting_root();
  c.event_count = 2;
  c.last_event_hash.fill(7);
  c.state_snapshot_hash.fill(9);
  c.created_at = 1'700'000'000;
  c.creator_did = DID("did:dht:creator");
  c.creator_signature = {1, 2, 3};
  c.cosignatures = {CosignedCheckpoint{DID("did:dht:a"), {4, 5}}};
  c.attestation_status = CheckpointAttestationStatus::PartiallyAttested;
  return c;
}

std::string sample_json() {
  gov::Hash32 seven, nine;
  seven.fill(7);
  nine.fill(9);
  return R"({"checkpoint_seq":1,"merkle_root":)" + numbers(counting_root()) +
         R"(,"event_count":2,"last_event_hash":)" + numbers(seven) + R"(,"state_snapshot_hash":)" +
         numbers(nine) +
         R"(,"created_at":1700000000,"creator_did":"did:dht:creator","creator_signature":[1,2,3],)"
         R"("cosignatures":[{"signer_did":"did:dht:a","signature":[4,5]}],"attestation_status":"PartiallyAttested"})";
}

}  // namespace

TEST(CheckpointDigest, IsSha256OfRootSeqAndCountBigEndian) {
  // SHA-256 of bytes 00..1f, then 00*7 01, then 00*7 02.
  EXPECT_EQ(util::hex_encode(gov::checkpoint_digest(counting_root(), 1, 2)),
            "d60d10302b38b7fee37e015b2fe9a219cb37eea5c6f12d86a8990ce29af4de8b");
  EXPECT_EQ(gov::checkpoint_digest(sample()), gov::checkpoint_digest(counting_root(), 1, 2));
}

TEST(CheckpointDigest, CoversOnlyRootSeqAndCount) {
  const auto base = gov::checkpoint_digest(sample());
  auto a = sample();
  a.last_event_hash.fill(0xaa);
  a.state_snapshot_hash.fill(0xbb);
  a.created_at = 5;
  a.creator_did = DID("did:dht:other");
  a.creator_signature = {9};
  EXPECT_EQ(gov::checkpoint_digest(a), base);
  auto b = sample();
  b.checkpoint_seq = 2;
  EXPECT_NE(gov::checkpoint_digest(b), base);
  auto c = sample();
  c.event_count = 3;
  EXPECT_NE(gov::checkpoint_digest(c), base);
  auto d = sample();
  d.merkle_root[31] ^= 1;
  EXPECT_NE(gov::checkpoint_digest(d), base);
}

TEST(CheckpointJson, WritesMembersInOrderAndReadsBack) {
  auto text = gov::checkpoint_to_json(sample());
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, sample_json());
  auto back = gov::checkpoint_from_json(*text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, sample());
}

TEST(CheckpointJson, ReadsArrayFormAndIgnoresUnknownMembers) {
  auto with_comment = sample_json();
  with_comment.insert(1, R"("comment":{"x":[1,2]},)");
  auto a = gov::checkpoint_from_json(with_comment);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(*a, sample());

  const std::string arr = "[1," + numbers(counting_root()) + ",2," + numbers(gov::Hash32{}) + "," +
                          numbers(gov::Hash32{}) + R"(,5,"did:dht:c",[],[],"FullyAttested"])";
  auto b = gov::checkpoint_from_json(arr);
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->created_at, 5u);
  EXPECT_EQ(b->attestation_status, CheckpointAttestationStatus::FullyAttested);
}

TEST(CheckpointJson, Errors) {
  auto without = [](std::string s, const std::string& member_and_value) {
    auto at = s.find(member_and_value);
    s.erase(at, member_and_value.size());
    return s;
  };
  const std::string status = R"(,"attestation_status":"PartiallyAttested")";
  struct Case {
    std::string text;
    std::string error_prefix;
  };
  const Case cases[] = {
      {without(sample_json(), status), "missing field `attestation_status`"},
      {without(sample_json(), R"("checkpoint_seq":1,)"), "missing field `checkpoint_seq`"},
      {R"({"checkpoint_seq":1,"checkpoint_seq":2})", "duplicate field `checkpoint_seq`"},
      {R"([1,[],2])", "invalid length 0, expected an array of length 32"},
      {"[1," + numbers(counting_root()) + ",2]", "invalid length 3, expected struct ContextCheckpoint with 10 elements"},
      {R"("text")", "invalid type: string \"text\", expected struct ContextCheckpoint"},
      {std::string(sample_json()).replace(sample_json().find("\"PartiallyAttested\""), 19, "\"Attested\""),
       "unknown variant `Attested`, expected `FullyAttested` or `PartiallyAttested`"},
      {std::string(sample_json()).replace(sample_json().find(R"({"signer_did")"), 42, "7"),
       "invalid type: integer `7`, expected struct CosignedCheckpoint"},
  };
  for (const auto& c : cases) {
    auto r = gov::checkpoint_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message.substr(0, c.error_prefix.size()), c.error_prefix) << r.error().message;
    EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
  }
}

TEST(CheckpointJson, CosigningResultObject) {
  auto j = gov::cosigning_result_json(CheckpointAttestationStatus::FullyAttested, sample());
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["attestation_status"], "FullyAttested");
  EXPECT_EQ((*j)["checkpoint"].dump(), sample_json());
}

TEST(CheckpointSchedule, BothMessagePackFormsAndBin) {
  gov::CheckpointSchedule s{1000, 3600, 200};
  auto named = record::to_msgpack(s);
  ASSERT_TRUE(named);
  EXPECT_EQ(util::hex_encode(*named),
            "83ae6576656e745f696e74657276616ccd03e8b274696d655f696e74657276616c5f73656373cd0e10"
            "b56d696e5f6576656e74735f73696e63655f6c617374ccc8");
  auto pos = record::to_msgpack(s, {record::Form::Positional});
  ASSERT_TRUE(pos);
  EXPECT_EQ(util::hex_encode(*pos), "93cd03e8cd0e10ccc8");
  for (const auto& bytes : {*named, *pos}) {
    auto back = record::from_msgpack<gov::CheckpointSchedule>(bytes);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);
  }
  // A byte string reads as one field per byte.
  auto bin = record::from_msgpack<gov::CheckpointSchedule>(*util::hex_decode("c403010203"));
  ASSERT_TRUE(bin);
  EXPECT_EQ(*bin, (gov::CheckpointSchedule{1, 2, 3}));
  auto short_bin = record::from_msgpack<gov::CheckpointSchedule>(*util::hex_decode("c4020102"));
  ASSERT_FALSE(short_bin);
  EXPECT_EQ(short_bin.error().message, "invalid length 2, expected struct CheckpointSchedule with 3 elements");
  auto missing = record::from_msgpack<gov::CheckpointSchedule>(*util::hex_decode("81ae6576656e745f696e74657276616c01"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `time_interval_secs`");
}

// ---- cosignatures, with real Ed25519 keys ----

namespace {

struct Member {
  DID did;
  primitives::Ed25519KeyPair keys;
};

Member member(const std::string& name) { return {DID("did:dht:" + name), primitives::ed25519_generate()}; }

CosignedCheckpoint cosign(const Member& m, const ContextCheckpoint& c) {
  auto digest = gov::checkpoint_digest(c);
  auto sig = primitives::ed25519_sign(m.keys.secret.view(), digest);
  return {m.did, *sig};
}

struct CheckpointCosign : ::testing::Test {
  Member a = member("a"), b = member("b"), c = member("c"), outsider = member("x"), keyless = member("k");
  std::map<std::string, gov::Hash32> keys;
  gov::CosignatureRequirement majority;
  gov::CosignerKeyResolver resolve = [this](const DID& d) -> std::optional<gov::Hash32> {
    auto it = keys.find(d.as_str());
    if (it == keys.end()) return std::nullopt;
    return it->second;
  };
  ContextCheckpoint cp;

  void SetUp() override {
    for (const Member* m : {&a, &b, &c, &outsider}) {
      gov::Hash32 k{};
      std::copy(m->keys.public_key.begin(), m->keys.public_key.end(), k.begin());
      keys[m->did.as_str()] = k;
    }
    majority = {false, {a.did, b.did, c.did, keyless.did}, 3};
    cp = gov::create_checkpoint({4, counting_root(), 10, {}, {}, a.did, {1}}, 1'700'000'000, majority);
  }
};

}  // namespace

TEST_F(CheckpointCosign, CreatedCheckpointStatusFollowsRequirement) {
  EXPECT_EQ(cp.attestation_status, CheckpointAttestationStatus::PartiallyAttested);
  EXPECT_TRUE(cp.cosignatures.empty());
  EXPECT_EQ(cp.created_at, 1'700'000'000u);
  auto single = gov::create_checkpoint({4, counting_root(), 10, {}, {}, a.did, {1}}, 1, gov::CosignatureRequirement::single_admin_model());
  EXPECT_EQ(single.attestation_status, CheckpointAttestationStatus::FullyAttested);
}

TEST_F(CheckpointCosign, SingleAdminRefusesAnyCosignature) {
  auto single = gov::CosignatureRequirement::single_admin_model();
  auto c1 = gov::create_checkpoint({4, counting_root(), 10, {}, {}, a.did, {1}}, 1, single);
  const auto before = c1;
  auto r = gov::add_checkpoint_cosignature(c1, cosign(a, c1), single, resolve);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "voter is not eligible: SingleAdmin checkpoints must have empty cosignatures, found 1");
  EXPECT_EQ(c1, before);
}

TEST_F(CheckpointCosign, GathersCosignaturesUntilFullyAttested) {
  auto r1 = gov::add_checkpoint_cosignature(cp, cosign(a, cp), majority, resolve);
  ASSERT_TRUE(r1) << r1.error().message();
  EXPECT_EQ(*r1, CheckpointAttestationStatus::PartiallyAttested);
  ASSERT_TRUE(gov::add_checkpoint_cosignature(cp, cosign(b, cp), majority, resolve));
  auto r3 = gov::add_checkpoint_cosignature(cp, cosign(c, cp), majority, resolve);
  ASSERT_TRUE(r3);
  EXPECT_EQ(*r3, CheckpointAttestationStatus::FullyAttested);
  EXPECT_EQ(cp.attestation_status, CheckpointAttestationStatus::FullyAttested);
  ASSERT_EQ(cp.cosignatures.size(), 3u);
  EXPECT_EQ(cp.cosignatures[2].signer_did, c.did);
}

TEST_F(CheckpointCosign, RefusedCosignaturesLeaveTheCheckpointUnchanged) {
  ASSERT_TRUE(gov::add_checkpoint_cosignature(cp, cosign(a, cp), majority, resolve));
  auto other = cp;
  other.event_count = 11;  // a signature over another digest
  auto bad_len = cosign(b, cp);
  bad_len.signature.pop_back();
  auto flipped = cosign(b, cp);
  flipped.signature[0] ^= 1;
  struct Case {
    CosignedCheckpoint sig;
    std::string error;
  };
  const Case cases[] = {
      {cosign(a, cp), "voter is not eligible: duplicate cosignature from did:dht:a"},
      {cosign(outsider, cp), "voter is not eligible: Cosigner did:dht:x not in voter set"},
      {cosign(keyless, cp), "voter is not eligible: Cannot resolve public key for cosigner did:dht:k"},
      {bad_len, "vote verification failed: invalid signature length"},
      {cosign(b, other), "vote verification failed: cosignature from did:dht:b does not verify"},
      {flipped, "vote verification failed: cosignature from did:dht:b does not verify"},
      // b's DID with c's valid signature: the key is b's, so it fails.
      {CosignedCheckpoint{b.did, cosign(c, cp).signature}, "vote verification failed: cosignature from did:dht:b does not verify"},
  };
  for (const auto& cs : cases) {
    const auto before = cp;
    auto r = gov::add_checkpoint_cosignature(cp, cs.sig, majority, resolve);
    ASSERT_FALSE(r) << cs.error;
    EXPECT_EQ(r.error().message(), cs.error);
    EXPECT_EQ(cp, before);
  }
}
