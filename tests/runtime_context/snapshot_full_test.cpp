// A snapshot with every field filled, through both MessagePack forms, the
// canonical JSON form and its reader; the canonical bytes do not depend on
// the order in which the tables were filled.
#include <gtest/gtest.h>

#include "jcs/jcs.h"
#include "primitives/primitives.h"
#include "runtime/context/state/snapshot.h"

namespace qor::runtime::context::state {
namespace {

namespace gov = protocol::context::governance;
using did::DID;

Id32 id(std::uint8_t b) {
  Id32 v{};
  v.fill(b);
  return v;
}

gov::GovernanceProposal proposal(std::uint8_t b) {
  gov::GovernanceProposal p;
  p.proposal_id = id(b);
  p.context_id = std::string(64, 'c');
  p.proposer_did = DID::from("did:dht:alice");
  p.action = gov::action::AddMember{DID::from("did:dht:bob"), "member"};
  p.status = gov::ProposalStatus::Approved{};
  p.created_at = 1'700'000'000;
  p.voting_deadline = 1'700'086'400;
  p.approvals.push_back(gov::SignedVote{DID::from("did:dht:alice"), gov::VoteType::Approve, 1'700'000'000,
                                        util::Bytes(64, b)});
  p.rejections.push_back(gov::SignedVote{DID::from("did:dht:carol"), gov::VoteType::Reject, 1'700'000'005,
                                         util::Bytes(64, 7)});
  p.created_at_epoch = 3;
  return p;
}

// Every one of the 54 fields away from its default. `reverse` fills every
// table in the opposite order.
ContextSnapshot full(bool reverse) {
  ContextSnapshot s;
  std::vector<int> order = {0, 1, 2};
  if (reverse) order = {2, 1, 0};
  const std::string dids[] = {"did:dht:alice", "did:dht:bob", "did:dht:carol"};

  s.context_id = std::string(64, 'c');
  s.creation_timestamp_secs = 1'700'000'000;
  s.state = protocol::context::ContextState::Active;
  s.context_params.governance = protocol::context::params::governance::Majority{{DID::from(dids[0])}};
  for (int i : order) s.membership.add_member(dids[i], i == 0 ? "admin" : "member", {});
  s.role_state.context_id = s.context_id;
  s.role_state.creator_did = dids[0];
  for (int i : order) s.role_state.members.insert(dids[i]);
  s.event_log_merkle_root = id(1);
  for (int i : order) s.executed_proposals.insert(id(static_cast<std::uint8_t>(10 + i)));
  s.ttl_deadline_secs = 1'800'000'000;
  s.registered_outlets.resize(1);
  s.registered_outlets[0].outlet_id = "orders";
  s.registered_outlets[0].name = "Orders";
  for (int i : order) s.read_exclusion_list.insert(dids[i]);
  s.outlet_interfaces.resize(1);
  s.outlet_interfaces[0].outlet_id = "orders";
  s.outlet_interfaces[0].source_context = "aa";
  s.outlet_interfaces[0].target_context = "bb";
  s.threshold_signers = {DID::from(dids[0]), DID::from(dids[1])};
  s.threshold_value = 2;
  s.pruning_policy = gov::PruningPolicy{};
  s.pruning_policy->time_based = gov::TimeBasedPolicy{2'592'000};
  s.governance_model_config = gov::GovernanceModelConfig::Majority{86'400, 5'000};
  s.economic_policy = protocol::economy::types::EconomicPolicy{};
  s.economic_policy->payee = dids[0];
  for (int i : order) s.budget_tracker.grant(DID::from(dids[i]), protocol::economy::types::Amount(100 + i));
  for (int i : order) {
    s.approved_proposals[id(static_cast<std::uint8_t>(20 + i))] =
        ApprovedProposal{proposal(static_cast<std::uint8_t>(20 + i)), static_cast<std::uint64_t>(i), 1'700'000'100};
  }
  s.next_proposal_seq = 3;
  s.governance_freeze = GovernanceFreeze{id(20), id(21), 1'700'000'200};
  s.pending_ceiling_modification = PendingCeilingModification{{}, 1, 259'201, 2};
  s.pending_economic_policy_change = PendingEconomicPolicyChange{*s.economic_policy, 1, 86'401, 2};
  s.mls_epoch = 7;
  s.epoch_coordination_records.push_back(gov::mls_integration::CoordinationRecord{
      id(20), 6, 7, gov::mls_integration::AddMember{dids[1], "member"}, 1'700'000'300});
  s.grace_entries = {{5, 1'700'000'400}, {6, 1'700'000'500}};
  s.needs_reconnect = true;
  s.mls_crypto_state = {1, 2, 3, 4};
  s.migration_state = MigrationState{std::string(64, 'd'), "move", 1'700'100'000, true, id(9)};
  for (int i : order) {
    s.access_key_store.set(s.context_id, dids[i],
                           protocol::crypto::access_keys::AccessKey(id(static_cast<std::uint8_t>(30 + i)),
                                                                    s.context_id, dids[i], 1));
  }
  s.consequence_rules.resize(1);
  s.consequence_rules[0].threshold = 2;
  for (int i : order) {
    protocol::trust::participation::ParticipationRecord rec;
    rec.subject_did = dids[i];
    rec.context_id = s.context_id;
    rec.participation_count = static_cast<std::uint64_t>(i);
    s.participation_cache[dids[i]] = rec;
  }
  s.velocity_tracker = 60;
  s.velocity_tracker_state = VelocityTrackerSnapshot{60, {}};
  for (int i : order) s.velocity_tracker_state->entries[dids[i]] = {1'700'000'000u + static_cast<std::uint64_t>(i)};
  for (int i : order) s.cooldown_until[static_cast<std::uint64_t>(i)] = 1'700'000'600;
  for (int i : order) s.proposal_timestamps[dids[i]] = {1, 2, static_cast<std::uint64_t>(i)};
  s.message_pricing = protocol::economy::antispam::ContextMessagePricingConfig::defaults();
  s.hard_rate_limit_config = protocol::economy::antispam::HardRateLimitConfig{200, 10};
  for (int i : order) s.hard_rate_limit_state[dids[i]] = {10'000, 1'700'000'000};
  for (int i : order) s.spending_nonce_tracker_state["nonce-" + std::to_string(i)] = {1, 2};
  for (int i : order) s.revoked_spending_ucan_cids.insert("bafy" + std::to_string(i));
  s.pending_commits.push_back(
      PendingCommit{{9, 9}, id(40), commit_operation::ResetMember{dids[1], true}, 1, 2, "offline", 3});
  s.pending_commits.push_back(PendingCommit{{8}, id(41), commit_operation::RecoveryAdvanceEpoch{}, 4, 0, {}, 5});
  s.commit_fault = CommitFaultMarker{commit_operation::RotateContentKeys{std::string("leak")}, "gave up", 6, 5};
  s.checkpoint_events_since = 12;
  s.checkpoint_last_time_secs = 1'700'000'700;
  s.generation = 4;
  s.routing = routing::Pseudonymous{id(50), {}};
  for (int i : order) std::get<routing::Pseudonymous>(s.routing).pseudonym_registry[dids[i]] = id(51);
  for (int i : order) {
    const std::string saga = "saga-" + std::to_string(i);
    s.saga_pending[saga] = CrossContextOutletInvocationSnapshot{
        id(60), id(61), dids[i], "outlet-" + std::to_string(i), "", 1'700'000'000'000u + static_cast<std::uint64_t>(i),
        {}, static_cast<std::uint8_t>(i)};
    CommittedOutletInvocation committed;
    committed.receipt.caller_did = did::DID::from(dids[i]);
    committed.output_bytes = {std::uint8_t(i), 0xff};
    committed.outlet_invoked_event_id = "OutletInvoked:" + saga;
    s.xctx_committed_outputs[saga] = committed;
    s.xctx_committed_invocations.insert("saga-" + std::to_string(i));
    s.xctx_caller_reservations["saga-" + std::to_string(i)] = msgpack::Value(msgpack::Array{1, 2});
    Nonce16 n{};
    n.fill(static_cast<std::uint8_t>(60 + i));
    s.xctx_nonce_dedup[n] = 1'700'000'800u + static_cast<std::uint64_t>(i);
    s.caveat_counters["cav-" + std::to_string(i)] =
        CaveatCounters{static_cast<std::uint64_t>(i), 100, {1'700'000'000, 1'700'000'001}};
  }
  s.broadcast = protocol::context::broadcast::BroadcastContextSnapshot{};
  s.broadcast->context_id = s.context_id;
  s.broadcast->banned_subscribers = {"did:dht:mallory"};
  return s;
}

std::string text(const util::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(ContextSnapshotFull, EveryFieldThroughEveryForm) {
  const ContextSnapshot s = full(false);
  ASSERT_NE(s, ContextSnapshot{});
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto bytes = encode_snapshot(s, {form});
    ASSERT_TRUE(bytes) << bytes.error().message;
    auto back = decode_snapshot(*bytes);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);
  }
  auto canonical = canonical_snapshot_json(s);
  ASSERT_TRUE(canonical) << canonical.error();
  auto back = snapshot_from_json(text(*canonical));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
  EXPECT_EQ(canonical_snapshot_json(*back).value(), *canonical);
  // The compact JSON text in declared order reads back the same.
  auto compact = record::to_json_string(s);
  ASSERT_TRUE(compact);
  EXPECT_EQ(snapshot_from_json(*compact).value(), s);
}

TEST(ContextSnapshotFull, InsertionOrderDoesNotChangeTheCanonicalBytes) {
  const ContextSnapshot a = full(false), b = full(true);
  ASSERT_EQ(a, b);
  auto ja = canonical_snapshot_json(a).value();
  auto jb = canonical_snapshot_json(b).value();
  EXPECT_EQ(ja, jb);
  EXPECT_EQ(primitives::sha256(ja), primitives::sha256(jb));
  // The sets come out sorted and the nonces under hexadecimal names.
  const std::string j = text(ja);
  EXPECT_NE(j.find("\"xctx_committed_invocations\":[\"saga-0\",\"saga-1\",\"saga-2\"]"), std::string::npos);
  EXPECT_NE(j.find("\"xctx_nonce_dedup\":{\"3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c\":1700000800,\"3d3d"), std::string::npos)
      << j.substr(j.find("xctx_nonce_dedup"), 80);
}

TEST(ContextSnapshotFull, NonceKeysInJson) {
  ContextSnapshot s;
  s.context_id = "x";
  Nonce16 n{};
  n[0] = 0xAB;
  n[15] = 0x01;
  s.xctx_nonce_dedup[n] = 5;
  auto j = text(canonical_snapshot_json(s).value());
  EXPECT_NE(j.find("\"xctx_nonce_dedup\":{\"ab000000000000000000000000000001\":5}"), std::string::npos);
  // MessagePack keeps the keys as arrays of 16 integers.
  auto bytes = encode_snapshot(s).value();
  EXPECT_EQ(decode_snapshot(bytes).value().xctx_nonce_dedup, s.xctx_nonce_dedup);
  // Upper case reads; other widths and non-hex text are refused.
  auto replace = [&](const std::string& key) {
    std::string t = j;
    t.replace(t.find("ab000000000000000000000000000001"), 32, key);
    return snapshot_from_json(t);
  };
  EXPECT_EQ(replace("AB000000000000000000000000000001").value().xctx_nonce_dedup, s.xctx_nonce_dedup);
  EXPECT_EQ(replace("ab00000000000000000000000000000102").error().message.rfind(
                "expected 16-byte map key, got 17 bytes", 0),
            0u);
  EXPECT_EQ(replace("zz000000000000000000000000000001").error().message.rfind("invalid hex map key", 0), 0u);
}

TEST(ContextSnapshotFull, JsonReaderErrors) {
  EXPECT_EQ(snapshot_from_json("{}").error().message.rfind("missing field `context_id`", 0), 0u);
  EXPECT_NE(snapshot_from_json("[1]").error().message, "");
  EXPECT_EQ(snapshot_from_json("{\"context_id\":\"a\",\"context_id\":\"b\"}").error().message.rfind(
                "duplicate field `context_id`", 0),
            0u);
  // A freeze must be a triple.
  auto j = text(canonical_snapshot_json(full(false)).value());
  auto at = j.find("\"governance_freeze\":[");
  ASSERT_NE(at, std::string::npos);
  std::string broken = j;
  broken.replace(at, std::string("\"governance_freeze\":").size(), "\"governance_freeze\":[[0],");
  EXPECT_FALSE(snapshot_from_json(broken));
}

}  // namespace
}  // namespace qor::runtime::context::state
