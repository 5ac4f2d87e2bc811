#include "runtime/context/state/snapshot_builder.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "protocol/governance/majority.h"

namespace qor::runtime::context::state {
namespace {

namespace gov = protocol::context::governance;

TEST(SnapshotBuilder, GovernanceAndApprovals) {
  ContextSnapshot s;
  auto engine = gov::MajorityVoteEngine::create({did::DID::from("did:a")}, 3'600, 5'000,
                                                [](const did::DID&, did::SigningKeyId) -> std::optional<did::PublicKey> {
                                                  return std::nullopt;
                                                })
                    .value();
  gov::GovernanceProposal p;
  p.proposal_id.fill(4);
  record_approval(s, p, 100);
  p.proposal_id.fill(5);
  record_approval(s, p, 200);
  EXPECT_EQ(s.next_proposal_seq, 2u);
  EXPECT_EQ(s.approved_proposals.at(p.proposal_id).approval_seq, 1u);
  EXPECT_EQ(s.approved_proposals.at(p.proposal_id).approved_at, 200u);
  s.next_proposal_seq = UINT64_MAX;
  p.proposal_id.fill(6);
  record_approval(s, p, 300);
  EXPECT_EQ(s.next_proposal_seq, UINT64_MAX);

  ContextSnapshot t;
  fill_governance(t, engine, s.approved_proposals, 9, {Id32{1}});
  EXPECT_EQ(t.governance_model_config, gov::GovernanceModelConfig(gov::GovernanceModelConfig::Majority{3600, 5000}));
  EXPECT_EQ(t.approved_proposals.size(), 3u);
  EXPECT_EQ(t.next_proposal_seq, 9u);
  EXPECT_EQ(t.executed_proposals.size(), 1u);
}

TEST(SnapshotBuilder, LiveTables) {
  ContextSnapshot s;
  protocol::crypto::sender_keys::key_protocol_verify::NonceDedup dedup;
  Nonce16 n{};
  n[3] = 9;
  ASSERT_TRUE(dedup.record(n, 50));
  s.xctx_nonce_dedup[Nonce16{}] = 1;  // replaced, not merged
  fill_nonce_dedup(s, dedup);
  EXPECT_EQ(s.xctx_nonce_dedup.size(), 1u);
  EXPECT_EQ(s.xctx_nonce_dedup.at(n), 50u);
  // The table now has a canonical JSON form.
  EXPECT_TRUE(canonical_snapshot_json(s));
  fill_broadcast(s, nullptr);
  EXPECT_FALSE(s.broadcast);
}

TEST(SnapshotBuilder, CryptoStateOrReconnect) {
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink);
  ContextSnapshot s;
  s.context_id = "ctx";
  const util::Bytes state = {1, 2, 3};
  attach_crypto_state(s, state);
  EXPECT_EQ(s.mls_crypto_state, state);
  EXPECT_FALSE(s.needs_reconnect);
  mark_crypto_export_failed(s, "no group");
  EXPECT_TRUE(s.mls_crypto_state.empty());
  EXPECT_TRUE(s.needs_reconnect);
  auto entries = sink->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, log::Level::Warn);
  EXPECT_EQ(entries[0].target, "qor_runtime::context::messaging_helpers");
  // Stored with a zero-length bin for the crypto state.
  auto bytes = encode_snapshot(s).value();
  EXPECT_EQ(decode_snapshot(bytes).value().mls_crypto_state, util::Bytes{});
  log::set_sink(nullptr);
}

}  // namespace
}  // namespace qor::runtime::context::state
