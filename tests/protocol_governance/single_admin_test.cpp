#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "primitives/primitives.h"
#include "protocol/governance/single_admin.h"
#include "protocol/governance/vote.h"

namespace gov = qor::protocol::context::governance;
using qor::did::DID;

namespace {

struct MemberSingleAdmin {
  primitives::Ed25519KeyPair keys = primitives::ed25519_generate();
  qor::did::PublicKey public_key() const {
    qor::did::PublicKey k{};
    std::copy(keys.public_key.begin(), keys.public_key.end(), k.begin());
    return k;
  }
  DID did() const { return qor::did::did_from_ed25519_public_key(public_key()); }
};

struct Fixture {
  MemberSingleAdmin admin;
  MemberSingleAdmin other;
  // Published keys; a test may take a member out to make it unknown.
  std::shared_ptr<std::map<DID, qor::did::PublicKey>> directory = std::make_shared<std::map<DID, qor::did::PublicKey>>();
  gov::SingleAdminEngine engine{admin.did(), [dir = directory](const DID& d, qor::did::SigningKeyId which)
                                                 -> std::optional<qor::did::PublicKey> {
                                   if (which != qor::did::SigningKeyId::Active) return std::nullopt;
                                   auto it = dir->find(d);
                                   if (it == dir->end()) return std::nullopt;
                                   return it->second;
                                 }};
  Fixture() {
    (*directory)[admin.did()] = admin.public_key();
    (*directory)[other.did()] = other.public_key();
  }
  gov::GovernanceContext ctx(std::uint64_t now = 1'700'000'000) const {
    gov::GovernanceContext c;
    c.epoch = 4;
    c.context_id = std::string(64, 'a');
    c.members = {{admin.did(), "admin"}, {other.did(), "member"}};
    c.admins = {admin.did()};
    c.now = now;
    return c;
  }
};

gov::GovernanceAction admin_extend_action(std::uint64_t secs = 3600) { return gov::action::ExtendTtl{secs}; }

}  // namespace

TEST(SingleAdminEngine, AdminProposalIsApprovedWithTheAdminsSignedVote) {
  Fixture f;
  auto r = f.engine.propose(f.admin.did(), admin_extend_action(), f.ctx(), f.admin.keys.secret.view());
  ASSERT_TRUE(r) << r.error().message();
  const auto& p = r->proposal;
  auto json = gov::to_canonical_json(admin_extend_action());
  ASSERT_TRUE(json);
  EXPECT_EQ(p.proposal_id, gov::compute_proposal_id(std::string(64, 'a'), f.admin.did().as_str(), *json, 1'700'000'000));
  EXPECT_EQ(p.context_id, std::string(64, 'a'));
  EXPECT_EQ(p.proposer_did, f.admin.did());
  EXPECT_EQ(p.action, admin_extend_action());
  EXPECT_EQ(p.status, gov::ProposalStatus(gov::ProposalStatus::Approved{}));
  EXPECT_EQ(p.created_at, 1'700'000'000u);
  EXPECT_EQ(p.voting_deadline, p.created_at);
  EXPECT_EQ(p.created_at_epoch, std::optional<std::uint64_t>(4));
  EXPECT_TRUE(p.rejections.empty());
  ASSERT_EQ(p.approvals.size(), 1u);
  EXPECT_EQ(p.approvals[0].voter_did, f.admin.did());
  EXPECT_EQ(p.approvals[0].vote, gov::VoteType::Approve);
  EXPECT_EQ(p.approvals[0].timestamp, 1'700'000'000u);
  EXPECT_TRUE(gov::verify_vote(p.proposal_id, p.approvals[0], f.admin.public_key()));

  using E = gov::GovernanceEvent;
  const gov::GovernanceEvents want{E::ProposalCreated{p.proposal_id, 1'700'000'000, admin_extend_action(), f.admin.did()},
                                   E::VoteCast{gov::VoteType::Approve, p.proposal_id, f.admin.did()},
                                   E::StatusChanged{p.proposal_id, gov::ProposalStatus::Approved{}}};
  EXPECT_EQ(r->events, want);

  ASSERT_NE(f.engine.get_proposal(p.proposal_id), nullptr);
  EXPECT_EQ(*f.engine.get_proposal(p.proposal_id), p);
  EXPECT_EQ(f.engine.list_proposals(), std::vector<gov::GovernanceProposal>{p});
  EXPECT_TRUE(f.engine.pending_proposal_ids().empty());
  EXPECT_EQ(f.engine.model_config(), gov::GovernanceModelConfig(gov::GovernanceModelConfig::SingleAdmin{f.admin.did()}));
  EXPECT_EQ(f.engine.eligible_voters(), std::vector<DID>{f.admin.did()});
}

TEST(SingleAdminEngine, ProposeRefusalsStoreNothing) {
  Fixture f;
  const auto ctx = f.ctx();
  auto stored_id = [&] {
    auto json = gov::to_canonical_json(admin_extend_action());
    return gov::proposal_id_hex(gov::compute_proposal_id(ctx.context_id, f.admin.did().as_str(), *json, ctx.now));
  };
  // Not the admin: refused before anything is hashed or signed (an unusable key is never looked at).
  auto r = f.engine.propose(f.other.did(), admin_extend_action(), ctx, util::ByteView{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "proposer is not the admin");

  // A key that is not the admin's published active key.
  r = f.engine.propose(f.admin.did(), admin_extend_action(), ctx, f.other.keys.secret.view());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, gov::GovernanceErrorKind::InvalidSignature);
  EXPECT_EQ(r.error().message(), "invalid vote signature: voter " + f.admin.did().as_str() + " on proposal " + stored_id());

  // A resolver that does not know the admin.
  auto saved = f.directory->at(f.admin.did());
  f.directory->erase(f.admin.did());
  r = f.engine.propose(f.admin.did(), admin_extend_action(), ctx, f.admin.keys.secret.view());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unknown voter: cannot resolve public key for DID " + f.admin.did().as_str());
  (*f.directory)[f.admin.did()] = saved;
  EXPECT_TRUE(f.engine.list_proposals().empty());

  // The same action in the same second is the same proposal; a second later it is a new one.
  ASSERT_TRUE(f.engine.propose(f.admin.did(), admin_extend_action(), ctx, f.admin.keys.secret.view()));
  r = f.engine.propose(f.admin.did(), admin_extend_action(), ctx, f.admin.keys.secret.view());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "duplicate proposal: " + stored_id());
  auto later = f.engine.propose(f.admin.did(), admin_extend_action(), f.ctx(ctx.now + 1), f.admin.keys.secret.view());
  ASSERT_TRUE(later);
  EXPECT_NE(gov::proposal_id_hex(later->proposal.proposal_id), stored_id());
  EXPECT_EQ(f.engine.list_proposals().size(), 2u);
}

TEST(SingleAdminEngine, VotesAndOtherOperations) {
  Fixture f;
  auto made = f.engine.propose(f.admin.did(), admin_extend_action(), f.ctx(), f.admin.keys.secret.view());
  ASSERT_TRUE(made);
  const auto id = made->proposal.proposal_id;
  gov::ProposalId unknown{};

  for (bool approve : {true, false}) {
    auto vote = [&](const gov::ProposalId& which, const DID& voter) {
      return approve ? f.engine.approve(which, voter, f.ctx(), f.admin.keys.secret.view())
                     : f.engine.reject(which, voter, f.ctx(), f.admin.keys.secret.view());
    };
    auto r = vote(id, f.admin.did());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, gov::ProposalStatus(gov::ProposalStatus::Approved{}));
    EXPECT_TRUE(r->events.empty());
    r = vote(id, f.other.did());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "voter is not eligible: only the admin can act in single-admin governance");
    for (const auto& voter : {f.admin.did(), f.other.did()}) {
      r = vote(unknown, voter);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "proposal not found: " + std::string(64, '0'));
    }
  }
  EXPECT_EQ(*f.engine.get_proposal(id), made->proposal);  // nothing signed or stored by the votes

  auto w = f.engine.withdraw_vote(id, f.admin.did(), f.ctx());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "operation not supported: withdraw_vote is not supported by this governance model");
  auto s = f.engine.resolve(id, f.ctx());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "operation not supported: resolve is not supported by this governance model");
  auto d = f.engine.remove_departed_voter(id, f.admin.did(), f.ctx());
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->status);
  EXPECT_TRUE(d->events.empty());

  auto inv = f.engine.invalidate_proposal(id, "conflict lost");
  ASSERT_FALSE(inv);
  EXPECT_EQ(inv.error().message(), "proposal is not pending (current status: Approved)");
  inv = f.engine.invalidate_proposal(unknown, "x");
  ASSERT_FALSE(inv);
  EXPECT_EQ(inv.error().kind, gov::GovernanceErrorKind::ProposalNotFound);
}

TEST(SingleAdminEngine, CheckpointsTakeNoCosignatures) {
  Fixture f;
  auto req = f.engine.checkpoint_cosignature_requirements();
  EXPECT_TRUE(req.cosigners.empty());
  EXPECT_EQ(req.required, 0u);
  gov::Hash32 digest{};
  auto none = f.engine.validate_checkpoint_cosignatures({}, digest);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, gov::CheckpointAttestationStatus::FullyAttested);
  const std::vector<gov::CosignedCheckpoint> two{{f.admin.did(), util::Bytes(64, 1)}, {f.other.did(), util::Bytes(64, 2)}};
  auto r = f.engine.validate_checkpoint_cosignatures(two, digest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "voter is not eligible: SingleAdmin checkpoints must have empty cosignatures, found 2");
}
