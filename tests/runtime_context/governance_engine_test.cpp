// The engine of a new context and of a restored one, for all four models.
#include <gtest/gtest.h>

#include "protocol/governance/majority.h"
#include "protocol/governance/multisig.h"
#include "protocol/governance/single_admin.h"
#include "protocol/governance/unanimity.h"
#include "runtime/context/state/governance.h"

namespace qor::runtime::context::state {
namespace {

namespace pm = protocol::context::params::governance;
namespace gov = protocol::context::governance;
using did::DID;

std::vector<DID> dids(std::initializer_list<const char*> names) {
  std::vector<DID> v;
  for (auto* n : names) v.push_back(DID::from(n));
  return v;
}

gov::KeyResolver no_keys() {
  return [](const DID&, did::SigningKeyId) -> std::optional<did::PublicKey> { return std::nullopt; };
}

ContextSnapshot snapshot_with(protocol::context::params::GovernanceModel model,
                              std::optional<gov::GovernanceModelConfig> config) {
  ContextSnapshot s;
  s.context_id = std::string(64, 'a');
  s.context_params.governance = std::move(model);
  s.governance_model_config = std::move(config);
  // Inserted out of order: the restored lists are sorted.
  s.membership.add_member("did:dht:zed", "admin", {});
  s.membership.add_member("did:dht:carol", "member", {});
  s.membership.add_member("did:dht:bob", "admin", {});
  return s;
}

TEST(CreateGovernanceEngine, EachModelWithItsDefaults) {
  const DID admin = DID::from("did:dht:creator");
  using C = gov::GovernanceModelConfig;
  const std::vector<std::pair<protocol::context::params::GovernanceModel, C>> cases = {
      {pm::SingleAdmin{}, C::SingleAdmin{admin}},
      {pm::Threshold{2, dids({"did:a", "did:b", "did:c"})}, C::Threshold{dids({"did:a", "did:b", "did:c"}), 2, 86'400}},
      {pm::Majority{dids({"did:a"})}, C::Majority{86'400, 5'000}},
      {pm::Unanimity{dids({"did:a", "did:b"})}, C::Unanimity{172'800}},
  };
  for (const auto& [model, config] : cases) {
    auto e = create_governance_engine(model, admin, no_keys());
    ASSERT_TRUE(e) << e.error().to_string();
    EXPECT_EQ((*e)->model_config(), config);
  }
  EXPECT_EQ(create_governance_engine(pm::Unanimity{dids({"did:a", "did:b"})}, admin, no_keys()).value()->eligible_voters(),
            dids({"did:a", "did:b"}));
}

TEST(CreateGovernanceEngine, ModelsWithoutVotersAreRefusedNotDowngraded) {
  const DID admin = DID::from("did:dht:creator");
  const std::vector<std::pair<protocol::context::params::GovernanceModel, std::string>> cases = {
      {pm::Threshold{1, {}}, "context creation failed: invalid governance config: signers must be non-empty"},
      {pm::Threshold{3, dids({"did:a"})},
       "context creation failed: invalid governance config: threshold must be in [1, 1], got 3"},
      {pm::Majority{}, "context creation failed: invalid governance config: eligible voters must be non-empty"},
      {pm::Unanimity{}, "context creation failed: invalid governance config: voters must be non-empty"},
  };
  for (const auto& [model, text] : cases) {
    auto e = create_governance_engine(model, admin, no_keys());
    ASSERT_FALSE(e) << text;
    EXPECT_EQ(e.error().to_string(), text);
  }
}

TEST(RestoreGovernanceEngine, FromTheStoredConfiguration) {
  using C = gov::GovernanceModelConfig;
  // Majority under Majority parameters: the parameters' voters.
  auto e = restore_governance_engine_from_snapshot(
      snapshot_with(pm::Majority{dids({"did:v1", "did:v2"})}, C::Majority{3'600, 2'500}), no_keys());
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->eligible_voters(), dids({"did:v1", "did:v2"}));
  EXPECT_EQ((*e)->model_config(), C(C::Majority{3'600, 2'500}));
  // Majority under Unanimity parameters: every current member, smallest first.
  e = restore_governance_engine_from_snapshot(snapshot_with(pm::Unanimity{dids({"did:v1"})}, C::Majority{3'600, 2'500}),
                                              no_keys());
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->eligible_voters(), dids({"did:dht:bob", "did:dht:carol", "did:dht:zed"}));
  e = restore_governance_engine_from_snapshot(snapshot_with(pm::SingleAdmin{}, C::Unanimity{600}), no_keys());
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->model_config(), C(C::Unanimity{600}));
  EXPECT_EQ((*e)->eligible_voters().size(), 3u);
  e = restore_governance_engine_from_snapshot(
      snapshot_with(pm::SingleAdmin{}, C::Threshold{dids({"did:s1", "did:s2"}), 2, 900}), no_keys());
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->eligible_voters(), dids({"did:s1", "did:s2"}));
  e = restore_governance_engine_from_snapshot(snapshot_with(pm::SingleAdmin{}, C::SingleAdmin{DID::from("did:x")}),
                                              no_keys());
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->model_config(), C(C::SingleAdmin{DID::from("did:x")}));
  // Out-of-range settings fail the restore.
  auto bad = restore_governance_engine_from_snapshot(snapshot_with(pm::SingleAdmin{}, C::Majority{299, 5'000}), no_keys());
  EXPECT_EQ(bad.error().to_string(),
            "creation failed: invalid governance config: voting_window_secs must be in [300, 604800], got 299");
  bad = restore_governance_engine_from_snapshot(snapshot_with(pm::SingleAdmin{}, C::Threshold{{}, 1, 900}), no_keys());
  EXPECT_EQ(bad.error().to_string(), "creation failed: invalid governance config: signers must be non-empty");
  auto empty = snapshot_with(pm::SingleAdmin{}, C::Unanimity{600});
  empty.membership = {};
  EXPECT_EQ(restore_governance_engine_from_snapshot(empty, no_keys()).error().to_string(),
            "creation failed: invalid governance config: voters must be non-empty");
}

TEST(RestoreGovernanceEngine, WithoutConfigurationTheParametersDecide) {
  using C = gov::GovernanceModelConfig;
  // Single admin: the smallest admin DID, whatever the table's order.
  auto e = restore_governance_engine_from_snapshot(snapshot_with(pm::SingleAdmin{}, std::nullopt), no_keys());
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->model_config(), C(C::SingleAdmin{DID::from("did:dht:bob")}));
  auto no_admin = snapshot_with(pm::SingleAdmin{}, std::nullopt);
  no_admin.membership.remove_member("did:dht:bob");
  no_admin.membership.remove_member("did:dht:zed");
  EXPECT_EQ(restore_governance_engine_from_snapshot(no_admin, no_keys()).value()->model_config(),
            C(C::SingleAdmin{DID::from("did:dht:unknown")}));
  // A voting context stays a voting context.
  e = restore_governance_engine_from_snapshot(snapshot_with(pm::Majority{dids({"did:v1"})}, std::nullopt), no_keys());
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->model_config(), C(C::Majority{86'400, 5'000}));
  e = restore_governance_engine_from_snapshot(snapshot_with(pm::Threshold{1, dids({"did:s"})}, std::nullopt), no_keys());
  EXPECT_EQ((*e)->model_config(), C(C::Threshold{dids({"did:s"}), 1, 86'400}));
  EXPECT_EQ(restore_governance_engine_from_snapshot(snapshot_with(pm::Unanimity{}, std::nullopt), no_keys())
                .error()
                .to_string(),
            "creation failed: invalid governance config: voters must be non-empty");
  EXPECT_FALSE(restore_governance_engine_from_snapshot(snapshot_with(pm::Threshold{1, {}}, std::nullopt), no_keys()));
}

TEST(RestoreGovernanceEngine, SavedEngineStateKeepsPendingProposals) {
  using C = gov::GovernanceModelConfig;
  auto snap = snapshot_with(pm::Majority{dids({"did:v1", "did:v2", "did:v3"})}, C::Majority{3'600, 5'000});
  gov::GovernanceEngineState saved{C::Majority{3'600, 5'000}, dids({"did:v1", "did:v2"}), {}};
  gov::GovernanceProposal p;
  p.proposal_id.fill(7);
  p.proposer_did = DID::from("did:v1");
  p.voting_deadline = 10;
  saved.proposals.push_back(p);
  auto e = restore_governance_engine_from_snapshot(snap, no_keys(), saved);
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->eligible_voters(), dids({"did:v1", "did:v2"}));
  EXPECT_EQ((*e)->pending_proposal_ids().size(), 1u);
  saved.config = C::Majority{3'601, 5'000};
  EXPECT_EQ(restore_governance_engine_from_snapshot(snap, no_keys(), saved).error().to_string(),
            "creation failed: saved governance engine state does not match the snapshot's governance configuration");
}

}  // namespace
}  // namespace qor::runtime::context::state
