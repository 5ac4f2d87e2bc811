#include "runtime/context/state/governance.h"

#include <gtest/gtest.h>

#include "common/log.h"

namespace qor::runtime::context::state {
namespace {

namespace gov_model = protocol::context::params::governance;

TEST(GovernanceModelCheck, Conditions) {
  auto dids = [](int n) {
    std::vector<did::DID> v;
    for (int i = 0; i < n; ++i) v.push_back(did::DID::from("did:dht:" + std::to_string(i)));
    return v;
  };
  using M = protocol::context::params::GovernanceModel;
  const std::vector<std::pair<M, std::string>> cases = {
      {gov_model::SingleAdmin{}, ""},
      {gov_model::Majority{dids(1)}, ""},
      {gov_model::Majority{}, "Majority governance requires non-empty eligible_voters"},
      {gov_model::Unanimity{}, "Unanimity governance requires non-empty eligible_voters"},
      {gov_model::Threshold{1, {}}, "Threshold governance requires non-empty signers"},
      {gov_model::Threshold{0, dids(2)}, "Threshold governance requires threshold >= 1"},
      {gov_model::Threshold{3, dids(2)}, "Threshold 3 exceeds number of signers 2"},
      {gov_model::Threshold{2, dids(2)}, ""},
  };
  for (const auto& [model, detail] : cases) {
    auto r = validate_governance_model(model);
    if (detail.empty()) {
      EXPECT_TRUE(r.has_value()) << case_name(model);
    } else {
      ASSERT_FALSE(r.has_value()) << detail;
      EXPECT_EQ(r.error().to_string(), "context creation failed: " + detail);
    }
  }
}

TEST(GraceStoreRestore, EntriesNewerThanTheEpochDiscardAll) {
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink);
  ContextSnapshot s;
  s.mls_epoch = 7;
  s.grace_entries = {{5, UINT64_MAX}, {8, UINT64_MAX}};
  auto bad = restore_grace_store_from_snapshot("ctx", s);
  EXPECT_EQ(bad.store.size(), 0u);
  EXPECT_TRUE(bad.needs_reconnect);
  auto entries = sink->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].target, "qor_runtime::context::state");
  EXPECT_EQ(std::get<std::string>(entries[0].fields.back().value),
            "epoch grace store inconsistency in context ctx: grace entry references epoch newer than persisted MLS "
            "epoch 7");

  s.grace_entries = {{5, UINT64_MAX}, {7, UINT64_MAX}};
  auto good = restore_grace_store_from_snapshot("ctx", s);
  EXPECT_TRUE(good.store.contains(5));
  EXPECT_TRUE(good.store.contains(7));
  EXPECT_FALSE(good.needs_reconnect);
  s.needs_reconnect = true;
  EXPECT_TRUE(restore_grace_store_from_snapshot("ctx", s).needs_reconnect);
  EXPECT_EQ(sink->entries().size(), 1u);
  log::set_sink(nullptr);
}

}  // namespace
}  // namespace qor::runtime::context::state
