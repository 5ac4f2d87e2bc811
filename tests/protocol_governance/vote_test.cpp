#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bytes/hex.h"
#include "primitives/primitives.h"
#include "protocol/governance/vote.h"

namespace gov = qor::protocol::context::governance;

namespace {

util::Bytes text_vote(std::string_view s) { return util::Bytes(s.begin(), s.end()); }

void append(util::Bytes& out, const util::Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
void append_be(util::Bytes& out, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void append_field(util::Bytes& out, const util::Bytes& b) {
  append_be(out, b.size(), 4);
  append(out, b);
}

gov::ProposalId some_id(std::uint8_t seed) {
  gov::ProposalId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed + i);
  return id;
}

qor::did::PublicKey key_of(const primitives::Ed25519KeyPair& kp) {
  qor::did::PublicKey k{};
  std::copy(kp.public_key.begin(), kp.public_key.end(), k.begin());
  return k;
}

}  // namespace

TEST(ProposalId, PreimageLayout) {
  const util::Bytes action = text_vote(R"({"ExtendTtl":{"additional_secs":3600}})");
  util::Bytes pre = text_vote("QOR-PROPOSAL-V1:");
  append_field(pre, text_vote("c0ffee"));
  append_field(pre, text_vote("did:dht:alice"));
  append_field(pre, action);
  append_be(pre, 1'700'000'000, 8);
  EXPECT_EQ(gov::compute_proposal_id("c0ffee", "did:dht:alice", action, 1'700'000'000), primitives::sha256(pre));

  // An empty context id adds its four zero length bytes and nothing else.
  util::Bytes empty = text_vote("QOR-PROPOSAL-V1:");
  append_field(empty, {});
  append_field(empty, text_vote("p"));
  append_field(empty, {});
  append_be(empty, 0, 8);
  EXPECT_EQ(gov::compute_proposal_id("", "p", {}, 0), primitives::sha256(empty));
}

TEST(ProposalId, EveryInputAndEveryBoundaryCounts) {
  const util::Bytes json = text_vote(R"("PromoteContext")");
  std::set<gov::ProposalId> ids = {
      gov::compute_proposal_id("ctx", "did:a", json, 10),
      gov::compute_proposal_id("ctX", "did:a", json, 10),
      gov::compute_proposal_id("ctx", "did:b", json, 10),
      gov::compute_proposal_id("ctx", "did:a", text_vote(R"("LockEconomicPolicy")"), 10),
      gov::compute_proposal_id("ctx", "did:a", json, 11),
      // The same bytes split differently between fields.
      gov::compute_proposal_id("ctxd", "id:a", json, 10),
      gov::compute_proposal_id("", "ctxdid:a", json, 10),
  };
  EXPECT_EQ(ids.size(), 7u);
  EXPECT_EQ(gov::compute_proposal_id("ctx", "did:a", json, 10), gov::compute_proposal_id("ctx", "did:a", json, 10));
}

TEST(VoteHash, PreimageLayout) {
  const auto id = some_id(3);
  for (auto [vote, json] : {std::pair{gov::VoteType::Approve, std::string("\"Approve\"")},
                            std::pair{gov::VoteType::Reject, std::string("\"Reject\"")}}) {
    util::Bytes pre = text_vote("QOR-VOTE-V1:");
    pre.insert(pre.end(), id.begin(), id.end());
    append_field(pre, text_vote("did:dht:v"));
    append_field(pre, text_vote(json));
    append_be(pre, 0x0102030405060708ull, 8);
    auto h = gov::compute_vote_hash(id, "did:dht:v", vote, 0x0102030405060708ull);
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, primitives::sha256(pre)) << json;
  }
}

TEST(Vote, SignAndVerify) {
  const auto kp = primitives::ed25519_generate();
  const auto key = key_of(kp);
  const auto id = some_id(1);
  auto vote = gov::sign_vote(id, gov::VoteType::Approve, "did:dht:alice", 1'700'000'000, kp.secret.view());
  ASSERT_TRUE(vote) << vote.error().message();
  EXPECT_EQ(vote->voter_did.as_str(), "did:dht:alice");
  EXPECT_EQ(vote->vote, gov::VoteType::Approve);
  EXPECT_EQ(vote->timestamp, 1'700'000'000u);
  ASSERT_EQ(vote->signature.size(), 64u);
  EXPECT_TRUE(gov::verify_vote(id, *vote, key));

  // The 32-byte seed signs the same (Ed25519 is deterministic).
  auto from_seed = gov::sign_vote(id, gov::VoteType::Approve, "did:dht:alice", 1'700'000'000,
                                  kp.secret.view().first(32));
  ASSERT_TRUE(from_seed);
  EXPECT_EQ(from_seed->signature, vote->signature);

  const std::string refused = "vote verification failed: signature error: Verification equation was not satisfied";
  auto other = primitives::ed25519_generate();
  auto flip_s = *vote;
  flip_s.signature[40] ^= 1;
  auto replayed = *vote;
  replayed.timestamp += 1;
  auto turned = *vote;
  turned.vote = gov::VoteType::Reject;
  auto renamed = *vote;
  renamed.voter_did = qor::did::DID::from("did:dht:mallory");
  // S + L: the same point equation, but a non-canonical scalar, refused by the strict check.
  auto malleable = *vote;
  static const std::uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = malleable.signature[32 + i] + L[i] + carry;
    malleable.signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  struct Case {
    const char* what;
    gov::ProposalId id;
    gov::SignedVote vote;
    qor::did::PublicKey key;
  };
  const Case cases[] = {
      {"other proposal", some_id(2), *vote, key},
      {"other key", id, *vote, key_of(other)},
      {"flipped signature bit", id, flip_s, key},
      {"changed timestamp", id, replayed, key},
      {"changed vote", id, turned, key},
      {"changed voter", id, renamed, key},
      {"non-canonical S", id, malleable, key},
  };
  for (const auto& c : cases) {
    auto r = gov::verify_vote(c.id, c.vote, c.key);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, gov::GovernanceErrorKind::VerificationFailed) << c.what;
    EXPECT_EQ(r.error().message(), refused) << c.what;
  }
}

TEST(Vote, SignatureLengthAndSigningKeyErrors) {
  const auto kp = primitives::ed25519_generate();
  const auto id = some_id(9);
  auto vote = gov::sign_vote(id, gov::VoteType::Reject, "x", 5, kp.secret.view());
  ASSERT_TRUE(vote);
  for (std::size_t len : {0u, 63u, 65u}) {
    auto v = *vote;
    v.signature.resize(len);
    auto r = gov::verify_vote(id, v, key_of(kp));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "vote verification failed: signature must be 64 bytes, got " + std::to_string(len));
  }
  auto bad = gov::sign_vote(id, gov::VoteType::Reject, "x", 5, util::Bytes(31, 1));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, gov::GovernanceErrorKind::SigningFailed);
  EXPECT_TRUE(bad.error().message().starts_with("vote signing failed: ")) << bad.error().message();
}
