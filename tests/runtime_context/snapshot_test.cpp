#include "runtime/context/state/snapshot.h"

#include <gtest/gtest.h>

#include "msgpack/reader.h"
#include "msgpack/writer.h"

namespace qor::runtime::context::state {
namespace {

const std::vector<std::string> REQUIRED = {"context_id", "state", "context_params", "membership", "role_state",
                                           "executed_proposals"};

ContextSnapshot base() {
  ContextSnapshot s;
  s.context_id = std::string(64, 'a');
  s.state = protocol::context::ContextState::Active;
  return s;
}

msgpack::Map as_map(const ContextSnapshot& s) {
  auto bytes = encode_snapshot(s).value();
  msgpack::Reader r(bytes);
  return r.read_value().value().as<msgpack::Map>();
}

util::Bytes write(const msgpack::Value& v) {
  msgpack::Writer w;
  msgpack::write_value(w, v);
  return w.take();
}

// The named form with only the listed keys, plus `extra` entries in front.
util::Bytes only(const std::vector<std::string>& keys, msgpack::Map extra = {}) {
  msgpack::Map out = std::move(extra);
  for (auto& [k, v] : as_map(base())) {
    if (std::find(keys.begin(), keys.end(), k.as<std::string>()) != keys.end()) out.emplace_back(k, v);
  }
  return write(msgpack::Value(std::move(out)));
}

std::string read_error_snapshot(const util::Bytes& b) {
  auto r = decode_snapshot(b);
  return r ? std::string("<read>") : r.error().message;
}

TEST(ContextSnapshot, NamedFormHeaderAndRoundTrip) {
  ContextSnapshot s = base();
  s.creation_timestamp_secs = 1'700'000'000;
  s.executed_proposals = {Id32{1}, Id32{2}};
  s.ttl_deadline_secs = 5;
  s.threshold_value = 4'294'967'295u;
  s.approved_proposals[Id32{9}] = ApprovedProposal{{}, 3, 77};
  s.approved_proposals[Id32{9}].proposal.proposal_id = Id32{9};
  s.governance_freeze = GovernanceFreeze{Id32{1}, Id32{2}, 99};
  s.mls_crypto_state = {1, 2, 3};
  s.migration_state = MigrationState{std::string(64, 'b'), "r", 10, true, Id32{4}};
  s.velocity_tracker = 60;
  s.velocity_tracker_state = VelocityTrackerSnapshot{60, {{"did:dht:x", {1, 2}}}};
  s.cooldown_until = {{3, 100}};
  s.hard_rate_limit_state = {{"did:dht:x", {1, 2}}};
  s.pending_commits.push_back(PendingCommit{{1}, Id32{}, commit_operation::RecoveryAdvanceEpoch{}, 1, 1, "e", 2});
  s.commit_fault = CommitFaultMarker{commit_operation::LeaveContext{"d"}, "r", 1, 1};
  s.routing = routing::Pseudonymous{Id32{7}, {{"did:dht:y", Id32{8}}}};
  s.xctx_committed_invocations = {"saga-1"};
  s.xctx_nonce_dedup = {{Nonce16{1}, 5}};
  s.saga_pending["saga-1"] = CrossContextOutletInvocationSnapshot{Id32{1}, Id32{2}, "did:dht:c", "o", "", 5, {}, 1};
  auto bytes = encode_snapshot(s).value();
  EXPECT_EQ(util::Bytes(bytes.begin(), bytes.begin() + 3), (util::Bytes{0xde, 0x00, 0x36}));
  EXPECT_EQ(decode_snapshot(bytes).value(), s);
  auto positional = encode_snapshot(s, {record::Form::Positional}).value();
  EXPECT_EQ(util::Bytes(positional.begin(), positional.begin() + 3), (util::Bytes{0xdc, 0x00, 0x36}));
  EXPECT_EQ(decode_snapshot(positional).value(), s);
  // Fixed-size ids are arrays of integers, the crypto state a bin.
  auto map = as_map(s);
  for (const auto& [k, v] : map) {
    if (k.as<std::string>() == "event_log_merkle_root") {
      EXPECT_TRUE(v.is<msgpack::Array>());
    }
    if (k.as<std::string>() == "mls_crypto_state") {
      EXPECT_TRUE(v.is<util::Bytes>());
    }
  }
  EXPECT_EQ(map.size(), 54u);
}

TEST(ContextSnapshot, RequiredFieldsAndDefaults) {
  auto minimal = decode_snapshot(only(REQUIRED)).value();
  ContextSnapshot want = base();
  EXPECT_EQ(minimal, want);
  EXPECT_TRUE(minimal.routing.is_broadcast());

  EXPECT_EQ(read_error_snapshot(write(msgpack::Value(msgpack::Map{}))), "missing field `context_id`");
  std::vector<std::string> no_exec(REQUIRED.begin(), REQUIRED.end() - 1);
  EXPECT_EQ(read_error_snapshot(only(no_exec)), "missing field `executed_proposals`");
  std::vector<std::string> no_state_exec = {"context_id", "context_params", "membership", "role_state"};
  EXPECT_EQ(read_error_snapshot(only(no_state_exec)), "missing field `state`");
  // Keys that differ in case or by a blank are unknown.
  EXPECT_EQ(read_error_snapshot(only({"state", "context_params", "membership", "role_state", "executed_proposals"},
                            {{"Context_id", "x"}, {"context_id ", "x"}})),
            "missing field `context_id`");
}

TEST(ContextSnapshot, KeysDuplicatesAndUnknowns) {
  EXPECT_EQ(read_error_snapshot(only(REQUIRED, {{"mls_epoch", 1}, {"mls_epoch", 1}})), "duplicate field `mls_epoch`");
  auto ok = decode_snapshot(only(REQUIRED, {{"nope", 1}, {"nope", 2}, {60, "skipped"}, {23, 9}})).value();
  EXPECT_EQ(ok.mls_epoch, 9u);
  EXPECT_NE(read_error_snapshot(only(REQUIRED, {{msgpack::Value(std::int64_t{-1}), 1}})), "<read>");
  // Integer key 3 names context_params.
  auto m = as_map(base());
  msgpack::Map renamed;
  for (auto& [k, v] : m) renamed.emplace_back(k.as<std::string>() == "context_params" ? msgpack::Value(3) : k, v);
  EXPECT_TRUE(decode_snapshot(write(msgpack::Value(renamed))));
}

TEST(ContextSnapshot, PositionalLengths) {
  auto full = encode_snapshot(base(), {record::Form::Positional}).value();
  msgpack::Reader r(full);
  auto arr = r.read_value().value().as<msgpack::Array>();
  auto first = [&](std::size_t n) {
    return write(msgpack::Value(msgpack::Array(arr.begin(), arr.begin() + static_cast<std::ptrdiff_t>(n))));
  };
  const std::pair<std::size_t, std::string> cases[] = {{0, "0"}, {1, "2"}, {2, "2"}, {3, "3"}, {5, "5"},
                                                       {6, "7"}, {7, "7"}};
  for (const auto& [n, pos] : cases) {
    EXPECT_EQ(read_error_snapshot(first(n)), "invalid length " + pos + ", expected struct ContextSnapshot with 54 elements")
        << n;
  }
  EXPECT_EQ(decode_snapshot(first(8)).value(), base());
  auto longer = arr;
  longer.push_back(msgpack::Nil{});
  EXPECT_EQ(read_error_snapshot(write(msgpack::Value(longer))), "array had incorrect length, expected 54");
  EXPECT_NE(read_error_snapshot({0xc4, 0x01, 0x00}), "<read>");
  EXPECT_EQ(read_error_snapshot({0x05}), "invalid type: integer `5`, expected struct ContextSnapshot");
}

TEST(ContextSnapshot, FieldValueRules) {
  auto with = [](std::string key, msgpack::Value v) { return only(REQUIRED, {{msgpack::Value(key), std::move(v)}}); };
  for (const char* k : {"ttl_deadline_secs", "pruning_policy", "broadcast"}) {
    EXPECT_TRUE(decode_snapshot(with(k, msgpack::Nil{}))) << k;
  }
  for (const char* k : {"needs_reconnect", "mls_epoch", "outlet_interfaces"}) {
    EXPECT_NE(read_error_snapshot(with(k, msgpack::Nil{})), "<read>") << k;
  }
  EXPECT_NE(read_error_snapshot(with("threshold_value", std::uint64_t{4'294'967'296})), "<read>");
  EXPECT_EQ(decode_snapshot(with("threshold_value", std::uint64_t{4'294'967'295})).value().threshold_value,
            4'294'967'295u);
  msgpack::Array ints(32, msgpack::Value(5));
  EXPECT_EQ(decode_snapshot(with("event_log_merkle_root", ints)).value().event_log_merkle_root,
            decode_snapshot(with("event_log_merkle_root", util::Bytes(32, 5))).value().event_log_merkle_root);
  EXPECT_NE(read_error_snapshot(with("event_log_merkle_root", msgpack::Array(31, 5))), "<read>");
  EXPECT_NE(read_error_snapshot(with("event_log_merkle_root", msgpack::Array(33, 5))), "<read>");
  EXPECT_NE(read_error_snapshot(with("event_log_merkle_root", util::Bytes(31, 5))), "<read>");
  msgpack::Array twice{msgpack::Array(32, 1), msgpack::Array(32, 1)};
  EXPECT_EQ(decode_snapshot(only({"context_id", "state", "context_params", "membership", "role_state"},
                                 {{"executed_proposals", twice}}))
                .value()
                .executed_proposals.size(),
            1u);
  EXPECT_NE(read_error_snapshot(with("approved_proposals", msgpack::Map{{"zz", msgpack::Array{}}})), "<read>");
  EXPECT_NE(read_error_snapshot(with("hard_rate_limit_state", msgpack::Map{{"d", msgpack::Array{1}}})), "<read>");
}

TEST(ContextSnapshot, Routing) {
  auto routing_of = [](msgpack::Value v) {
    return decode_snapshot(only(REQUIRED, {{"routing", std::move(v)}}));
  };
  EXPECT_TRUE(routing_of(msgpack::Map{{"kind", "Broadcast"}, {"other", 1}}).value().routing.is_broadcast());
  EXPECT_TRUE(routing_of(msgpack::Array{1}).value().routing.is_broadcast());
  EXPECT_EQ(routing_of(msgpack::Array{"Broadcast", 1}).error().kind, msgpack::ErrorKind::InvalidLength);
  EXPECT_EQ(routing_of(msgpack::Map{{"local_pseudonym", util::Bytes(32, 1)}, {"pseudonym_registry", msgpack::Map{}}})
                .error()
                .message,
            "missing field `kind`");
  EXPECT_EQ(routing_of(msgpack::Array{"Pseudonymous", util::Bytes(32, 1)}).error().message,
            "invalid length 1, expected struct variant ContextRouting::Pseudonymous with 2 elements");
  EXPECT_EQ(routing_of(msgpack::Array{}).error().message, "missing field `kind`");
  EXPECT_EQ(routing_of(msgpack::Map{{"kind", "Multicast"}}).error().kind, msgpack::ErrorKind::UnknownVariant);
  auto p = routing_of(msgpack::Map{{"pseudonym_registry", msgpack::Map{{"did:dht:a", msgpack::Array(32, 2)}}},
                                   {"kind", "Pseudonymous"},
                                   {"local_pseudonym", util::Bytes(32, 1)}})
               .value();
  const auto& ps = std::get<routing::Pseudonymous>(p.routing);
  EXPECT_EQ(ps.local_pseudonym, Id32{} == Id32{} ? [] { Id32 a; a.fill(1); return a; }() : Id32{});
  EXPECT_EQ(ps.pseudonym_registry.at("did:dht:a")[31], 2);
  EXPECT_EQ(routing_of(msgpack::Map{{"kind", "Pseudonymous"}, {"local_pseudonym", util::Bytes(32, 1)}}).error().message,
            "missing field `pseudonym_registry`");
}

TEST(ContextSnapshot, CanonicalJson) {
  ContextSnapshot s = base();
  s.creation_timestamp_secs = 9007199254740993ull;
  s.cooldown_until = {{42, 1}};
  s.approved_proposals[Id32{0xab}] = ApprovedProposal{};
  auto text = canonical_snapshot_json(s).value();
  std::string j(text.begin(), text.end());
  EXPECT_EQ(j.rfind("{\"access_key_store\":", 0), 0u);
  EXPECT_NE(j.find("\"broadcast\":null"), std::string::npos);
  EXPECT_NE(j.find("\"state\":\"Active\""), std::string::npos);
  EXPECT_NE(j.find("\"creation_timestamp_secs\":9007199254740992"), std::string::npos);
  EXPECT_NE(j.find("\"cooldown_until\":{\"42\":1}"), std::string::npos);
  EXPECT_NE(j.find("\"ab000000"), std::string::npos);
  EXPECT_NE(j.find("\"routing\":{\"kind\":\"Broadcast\"}"), std::string::npos);
  EXPECT_NE(j.find("\"xctx_nonce_dedup\":{}}"), std::string::npos);
  // Insertion order of maps does not change the bytes.
  ContextSnapshot a = base(), b = base();
  for (int i = 0; i < 20; ++i) a.proposal_timestamps["did:" + std::to_string(i)] = {std::uint64_t(i)};
  for (int i = 19; i >= 0; --i) b.proposal_timestamps["did:" + std::to_string(i)] = {std::uint64_t(i)};
  EXPECT_EQ(canonical_snapshot_json(a).value(), canonical_snapshot_json(b).value());
  // Ids in the sorted set order by their JSON text: [10,...] before [9,...].
  ContextSnapshot c = base();
  c.executed_proposals = {Id32{9}, Id32{10}};
  auto ct = canonical_snapshot_json(c).value();
  std::string cj(ct.begin(), ct.end());
  EXPECT_LT(cj.find("[10,"), cj.find("[9,"));
  // Nonces are written under their hexadecimal text.
  c.xctx_nonce_dedup = {{Nonce16{1}, 1}};
  auto nt = canonical_snapshot_json(c).value();
  EXPECT_NE(std::string(nt.begin(), nt.end()).find("\"xctx_nonce_dedup\":{\"01000000000000000000000000000000\":1}"),
            std::string::npos);
}

}  // namespace
}  // namespace qor::runtime::context::state
