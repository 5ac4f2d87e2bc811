#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bytes/hex.h"
#include "jcs/jcs.h"
#include "msgpack/writer.h"
#include "protocol/governance/governance_error.h"
#include "protocol/governance/records.h"

namespace gov = qor::protocol::context::governance;
using qor::did::DID;
using J = nlohmann::ordered_json;

namespace {

util::Bytes mp(const J& j) { return J::to_msgpack(j); }

J id_json(std::size_t n, std::uint64_t byte = 7) {
  J a = J::array();
  for (std::size_t i = 0; i < n; ++i) a.push_back(byte);
  return a;
}

template <class T>
std::string msgpack_error(const util::Bytes& b) {
  auto r = record::from_msgpack<T>(b);
  return r ? std::string("<decoded>") : r.error().message;
}

// The JSON reader's message without its " at line L column C".
template <class T>
std::string json_error(const std::string& text) {
  auto r = record::from_json<T>(text);
  if (r) return "<decoded>";
  auto m = r.error().message;
  return m.substr(0, m.rfind(" at line "));
}

template <class T>
void expect_round_trip(const T& v) {
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    for (bool bin : {false, true}) {
      auto bytes = record::to_msgpack(v, {form, bin});
      ASSERT_TRUE(bytes);
      auto back = record::from_msgpack<T>(*bytes);
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(*back, v);
    }
  }
  auto text = record::to_json_string(v);
  ASSERT_TRUE(text);
  auto back = record::from_json<T>(*text);
  ASSERT_TRUE(back) << *text << ": " << back.error().message;
  EXPECT_EQ(*back, v);
}

gov::ProposalStatus unanimity_broken(std::string rejector) {
  return gov::ProposalStatus::Rejected{gov::RejectionReason::UnanimityBroken{DID(std::move(rejector))}};
}

}  // namespace

TEST(GovernanceError, EveryCaseRendersItsMessage) {
  using G = gov::GovernanceError;
  const std::pair<G, std::string> cases[] = {
      {G::not_admin(), "proposer is not the admin"},
      {G::not_eligible("x"), "voter is not eligible: x"},
      {G::proposal_not_found("ab"), "proposal not found: ab"},
      {G::not_pending("Approved"), "proposal is not pending (current status: Approved)"},
      {G::already_voted(), "voter has already voted on this proposal"},
      {G::serialization("e"), "serialization failed: e"},
      {G::duplicate_proposal("ab"), "duplicate proposal: ab"},
      {G::invalid_config("c"), "invalid governance config: c"},
      {G::voting_window_expired("ab"), "voting window has expired for proposal: ab"},
      {G::not_supported("resolve is not supported by this governance model"),
       "operation not supported: resolve is not supported by this governance model"},
      {G::signing_failed("s"), "vote signing failed: s"},
      {G::verification_failed("signature must be 64 bytes, got 63"),
       "vote verification failed: signature must be 64 bytes, got 63"},
      {G::invalid_signature("did:dht:v", "00ff"), "invalid vote signature: voter did:dht:v on proposal 00ff"},
      {G::unknown_voter("did:dht:u"), "unknown voter: cannot resolve public key for DID did:dht:u"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].first.message(), cases[i].second);
    EXPECT_EQ(static_cast<std::size_t>(cases[i].first.kind), i) << "declaration order";
  }
  std::ostringstream os;
  os << G::not_admin();
  EXPECT_EQ(os.str(), "proposer is not the admin");
  EXPECT_EQ(gov::kind_name(gov::GovernanceErrorKind::InvalidSignature), "InvalidSignature");
}

TEST(GovernanceRecords, StatusDebugText) {
  const std::pair<gov::ProposalStatus, std::string> cases[] = {
      {gov::ProposalStatus::Pending{}, "Pending"},
      {gov::ProposalStatus::Approved{}, "Approved"},
      {gov::ProposalStatus::Expired{}, "Expired"},
      {gov::ProposalStatus::Cancelled{}, "Cancelled"},
      {gov::ProposalStatus::Rejected{gov::RejectionReason::MajorityRejected{}}, "Rejected { reason: MajorityRejected }"},
      {gov::ProposalStatus::Rejected{gov::RejectionReason::InsufficientParticipation{}},
       "Rejected { reason: InsufficientParticipation }"},
      {unanimity_broken("not-a-did"), R"(Rejected { reason: UnanimityBroken { rejector: DID("not-a-did") } })"},
      {gov::ProposalStatus::Invalidated{"say \"no\" \\ now\n"}, R"(Invalidated { reason: "say \"no\" \\ now\n" })"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(gov::debug_text(status), text);
  EXPECT_EQ(gov::GovernanceError::not_pending(gov::debug_text(unanimity_broken("did:dht:a"))).message(),
            R"(proposal is not pending (current status: Rejected { reason: UnanimityBroken { rejector: DID("did:dht:a") } }))");
  EXPECT_TRUE(gov::ProposalStatus{}.is_pending());
}

TEST(GovernanceRecords, WrittenForms) {
  // Named and positional forms: variants with fields stay one-entry maps.
  const auto status = unanimity_broken("did:x");
  EXPECT_EQ(*record::to_msgpack(status),
            mp(J{{"Rejected", {{"reason", {{"UnanimityBroken", {{"rejector", "did:x"}}}}}}}}));
  EXPECT_EQ(*record::to_msgpack(status, {record::Form::Positional}),
            mp(J{{"Rejected", J::array({J{{"UnanimityBroken", J::array({"did:x"})}}})}}));
  EXPECT_EQ(*record::to_msgpack(gov::ProposalStatus{gov::ProposalStatus::Invalidated{"r"}}, {record::Form::Positional}),
            mp(J{{"Invalidated", J::array({"r"})}}));
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(gov::AccessScope::Read)), "a452656164");
  EXPECT_EQ(*record::to_msgpack(gov::ConflictResolution{gov::ConflictResolution::InvalidateBoth{}},
                                {record::Form::Positional}),
            mp("InvalidateBoth"));

  gov::SignedVote vote{DID("did:v"), gov::VoteType::Reject, 300, util::Bytes{1, 2}};
  EXPECT_EQ(*record::to_msgpack(vote), mp(J{{"voter_did", "did:v"},
                                            {"vote", "Reject"},
                                            {"timestamp", 300},
                                            {"signature", J::array({1, 2})}}));
  EXPECT_EQ(*record::to_msgpack(vote, {record::Form::Positional, true}),
            mp(J::array({"did:v", "Reject", 300, J::binary({1, 2})})));

  gov::DeadlockJustification dj{{DID("did:a")}, {{DID("did:b"), 3}}, 9};
  EXPECT_EQ(*record::to_msgpack(dj, {record::Form::Positional}),
            mp(J::array({J::array({"did:a"}), J::array({J::array({"did:b", 3})}), 9})));
  EXPECT_EQ(*record::to_json_string(dj),
            R"({"unavailable_dids":["did:a"],"missed_windows":[["did:b",3]],"detected_at":9})");

  gov::ProposalId id{};
  id[0] = 0xab;
  EXPECT_EQ(*record::to_json_string(gov::ConflictResolution{gov::ConflictResolution::AcceptProposal{id}}),
            R"({"AcceptProposal":{"winner_id":[171,)" + std::string("0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}}"));
  EXPECT_EQ(gov::proposal_id_hex(id), "ab" + std::string(62, '0'));

  // Canonical JSON sorts members: what export digests and vote hashes take in.
  auto canon = [](const auto& v) {
    auto b = jcs::to_vec(v);
    return std::string(b->begin(), b->end());
  };
  EXPECT_EQ(canon(gov::GovernanceModelConfig{gov::GovernanceModelConfig::Majority{86400, 5000}}),
            R"({"Majority":{"min_participation_bps":5000,"voting_window_secs":86400}})");
  EXPECT_EQ(canon(gov::GovernanceModelConfig{gov::GovernanceModelConfig::Unanimity{172800}}),
            R"({"Unanimity":{"voting_window_secs":172800}})");
  EXPECT_EQ(canon(gov::GovernanceModelConfig{gov::GovernanceModelConfig::Threshold{{DID("b"), DID("a")}, 0, 300}}),
            R"({"Threshold":{"signers":["b","a"],"threshold":0,"voting_window_secs":300}})");
  EXPECT_EQ(canon(gov::GovernanceReconfigAction{gov::GovernanceReconfigAction::ReduceThreshold{2}}),
            R"({"ReduceThreshold":{"new_threshold":2}})");
  EXPECT_EQ(canon(gov::VoteType::Approve), R"("Approve")");
  EXPECT_EQ(canon(gov::VoteType::Reject), R"("Reject")");
}

TEST(GovernanceRecords, RoundTrips) {
  gov::ProposalId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 9);
  for (const auto& s : {gov::ProposalStatus{}, gov::ProposalStatus{gov::ProposalStatus::Cancelled{}},
                        unanimity_broken(""), gov::ProposalStatus{gov::ProposalStatus::Invalidated{"\"x\""}}}) {
    expect_round_trip(s);
  }
  expect_round_trip(gov::SignedVote{DID("did:dht:v"), gov::VoteType::Reject, UINT64_MAX, util::Bytes(63, 0xee)});
  expect_round_trip(gov::ConflictResolution{gov::ConflictResolution::AcceptProposal{id}});
  expect_round_trip(gov::DeadlockJustification{{DID("a"), DID("a")}, {{DID("b"), UINT32_MAX}}, UINT64_MAX});
  expect_round_trip(gov::GovernanceReconfigAction{gov::GovernanceReconfigAction::RemoveInactiveSigner{DID("")}});
  expect_round_trip(gov::GovernanceModelConfig{gov::GovernanceModelConfig::SingleAdmin{DID("did:dht:admin")}});
  expect_round_trip(gov::GovernanceModelConfig{gov::GovernanceModelConfig::Threshold{{DID("a")}, 0, 604801}});
  expect_round_trip(gov::AccessScope::Both);
}

TEST(GovernanceRecords, MessagePackStatusReading) {
  using S = gov::ProposalStatus;
  const std::pair<util::Bytes, S> ok[] = {
      {mp("Pending"), S::Pending{}},
      {mp(0), S::Pending{}},
      {mp(J{{"Pending", nullptr}}), S::Pending{}},
      {mp(4), S::Cancelled{}},
      {mp(J{{"Rejected", {{"reason", "MajorityRejected"}, {"note", 1}}}}), S::Rejected{gov::RejectionReason::MajorityRejected{}}},
      {mp(J{{"Rejected", J::array({3})}}), S::Rejected{gov::RejectionReason::ApprovalImpossible{}}},
      {mp(J{{"Rejected", {{"reason", {{"UnanimityBroken", {{"rejector", "not-a-did"}}}}}}}}), unanimity_broken("not-a-did")},
      {mp(J{{"Invalidated", J::array({"gone"})}}), S::Invalidated{"gone"}},
  };
  for (const auto& [bytes, want] : ok) {
    auto r = record::from_msgpack<S>(bytes);
    ASSERT_TRUE(r) << util::hex_encode(bytes) << ": " << r.error().message;
    EXPECT_EQ(*r, want);
  }
  const std::pair<util::Bytes, std::string> bad[] = {
      {mp(J{{"Pending", nullptr}, {"Approved", nullptr}}), "array had incorrect length, expected 2"},
      {mp(6), "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {mp("Rejected"), "invalid type: unit variant, expected struct variant"},
      {mp(J{{"Rejected", J::array()}}), "invalid length 0, expected struct variant ProposalStatus::Rejected with 1 element"},
      {mp(J{{"Rejected", J::object()}}), "missing field `reason`"},
      {mp("Withdrawn"),
       "unknown variant `Withdrawn`, expected one of `Pending`, `Approved`, `Rejected`, `Expired`, `Cancelled`, "
       "`Invalidated`"},
      {mp(J{{"Invalidated", J::array({"a", "b"})}}), "array had incorrect length, expected 1"},
      {mp(J{{"Rejected", J::array({"Unknown"})}}),
       "unknown variant `Unknown`, expected one of `AdminRejected`, `MajorityRejected`, `UnanimityBroken`, "
       "`ApprovalImpossible`, `InsufficientParticipation`"},
      {mp(J{{"Rejected", J::array({5})}}), "invalid value: integer `5`, expected variant index 0 <= i < 5"},
  };
  for (const auto& [bytes, error] : bad) {
    EXPECT_EQ(msgpack_error<S>(bytes), error) << util::hex_encode(bytes);
  }
  EXPECT_FALSE(record::from_msgpack<S>(mp(J{{"Pending", 1}})));
  // A repeated field, written by hand.
  msgpack::Writer w;
  w.map_header(1);
  w.str("Rejected");
  w.map_header(2);
  for (int i = 0; i < 2; ++i) {
    w.str("reason");
    w.str("MajorityRejected");
  }
  EXPECT_EQ(msgpack_error<S>(w.take()), "duplicate field `reason`");
}

TEST(GovernanceRecords, MessagePackRecordReading) {
  // SignedVote
  EXPECT_EQ(msgpack_error<gov::SignedVote>(mp(J::array({"v", "Approve", 1}))),
            "invalid length 3, expected struct SignedVote with 4 elements");
  EXPECT_EQ(msgpack_error<gov::SignedVote>(mp(J{{"voter_did", "v"}, {"vote", "approve"}, {"timestamp", 1}, {"signature", J::array()}})),
            "unknown variant `approve`, expected `Approve` or `Reject`");
  EXPECT_EQ(msgpack_error<gov::SignedVote>(mp(J{{"voter_did", "v"}, {"vote", "Abstain"}, {"timestamp", 1}, {"signature", J::array()}})),
            "unknown variant `Abstain`, expected `Approve` or `Reject`");
  EXPECT_EQ(msgpack_error<gov::SignedVote>(mp(J{{"voter_did", "v"}, {"vote", "Reject"}, {"signature", J::array()}})),
            "missing field `timestamp`");
  auto vote = record::from_msgpack<gov::SignedVote>(mp(J::array({"x", 1, 5, J::binary(std::vector<std::uint8_t>(63, 1))})));
  ASSERT_TRUE(vote) << vote.error().message;
  EXPECT_EQ(vote->vote, gov::VoteType::Reject);
  EXPECT_EQ(vote->signature.size(), 63u);

  // ConflictResolution and its 32-byte id.
  using CR = gov::ConflictResolution;
  const std::pair<util::Bytes, std::string> cr_bad[] = {
      {mp(J{{"AcceptProposal", J::array({id_json(31)})}}), "invalid length 31, expected an array of length 32"},
      {mp(J{{"AcceptProposal", J::array({id_json(33)})}}), "array had incorrect length, expected 32"},
      {mp(J{{"AcceptProposal", J::array({id_json(32, 256)})}}), "invalid value: integer `256`, expected u8"},
      {mp(J{{"AcceptProposal", J::object()}}), "missing field `winner_id`"},
      {mp(J{{"AcceptProposal", "x"}}), R"(invalid type: string "x", expected struct variant ConflictResolution::AcceptProposal)"},
      {mp("AcceptProposal"), "invalid type: unit variant, expected struct variant"},
      {mp(2), "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {mp("Accept"), "unknown variant `Accept`, expected `AcceptProposal` or `InvalidateBoth`"},
      {mp(J{{"InvalidateBoth", nullptr}, {"AcceptProposal", nullptr}}), "array had incorrect length, expected 2"},
      {mp(J{{"AcceptProposal", {{"winner_id", "ab"}}}}), R"(invalid type: string "ab", expected an array of length 32)"},
  };
  for (const auto& [bytes, error] : cr_bad) EXPECT_EQ(msgpack_error<CR>(bytes), error) << util::hex_encode(bytes);
  for (const auto& b : {mp("InvalidateBoth"), mp(1), mp(J{{"InvalidateBoth", nullptr}})}) {
    auto r = record::from_msgpack<CR>(b);
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::holds_alternative<CR::InvalidateBoth>(*r));
  }
  // The variant by index, the id as an array or as bin of exactly 32 bytes.
  for (const auto& b : {mp(J{{"AcceptProposal", J::array({id_json(32)})}}),
                        mp(J{{"AcceptProposal", {{"winner_id", J::binary(std::vector<std::uint8_t>(32, 7))}}}})}) {
    auto r = record::from_msgpack<CR>(b);
    ASSERT_TRUE(r) << r.error().message;
    gov::ProposalId sevens;
    sevens.fill(7);
    EXPECT_EQ(std::get<CR::AcceptProposal>(*r).winner_id, sevens);
  }
  {
    msgpack::Writer w;
    w.map_header(1);
    w.uint(0);
    w.array_header(1);
    w.bin(std::vector<std::uint8_t>(32, 7));
    auto r = record::from_msgpack<CR>(w.take());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(std::holds_alternative<CR::AcceptProposal>(*r));
  }

  // GovernanceReconfigAction
  using RA = gov::GovernanceReconfigAction;
  EXPECT_EQ(msgpack_error<RA>(mp(J{{"ReduceThreshold", {{"new_threshold", 4294967296ull}}}})),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(msgpack_error<RA>(mp(J{{"ReduceThreshold", {{"new_threshold", -1}}}})),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(msgpack_error<RA>(mp(J{{"RemoveInactiveSigner", J::object()}})), "missing field `did`");
  EXPECT_EQ(msgpack_error<RA>(mp("ReduceThreshold")), "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(msgpack_error<RA>(mp(J{{"RemoveInactiveSigner", J::array()}})),
            "invalid length 0, expected struct variant GovernanceReconfigAction::RemoveInactiveSigner with 1 element");
  auto rt = record::from_msgpack<RA>(mp(J{{"ReduceThreshold", J::array({0})}}));
  ASSERT_TRUE(rt);
  EXPECT_EQ(std::get<RA::ReduceThreshold>(*rt).new_threshold, 0u);

  // DeadlockJustification
  using DJ = gov::DeadlockJustification;
  EXPECT_EQ(msgpack_error<DJ>(mp(J::array({J::array(), J::array()}))),
            "invalid length 2, expected struct DeadlockJustification with 3 elements");
  EXPECT_EQ(msgpack_error<DJ>(mp(J::array({J::array(), J::array(), 1, 2}))), "array had incorrect length, expected 3");
  EXPECT_EQ(msgpack_error<DJ>(mp(J::array({J::array(), J::array({J::array({"a", 1, 2})}), 1}))),
            "array had incorrect length, expected 2");
  EXPECT_EQ(msgpack_error<DJ>(mp(J::array({J::array(), J::array({J::array({"a"})}), 1}))),
            "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(msgpack_error<DJ>(mp(J::array({J::array(), J::array({J{{"a", 1}}}), 1}))),
            "invalid type: map, expected a tuple of size 2");
  EXPECT_EQ(msgpack_error<DJ>(mp(J::array({J::array(), J::array(), -1}))), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(msgpack_error<DJ>(mp(J::object())), "missing field `unavailable_dids`");
  EXPECT_EQ(msgpack_error<DJ>(mp(5)), "invalid type: integer `5`, expected struct DeadlockJustification");
  {
    // Keys by position decode like names; position 3 is skipped.
    msgpack::Writer w;
    w.map_header(4);
    w.uint(3);
    w.str("ignored");
    w.uint(0);
    w.array_header(1);
    w.str("did:a");
    w.uint(1);
    w.array_header(0);
    w.uint(2);
    w.uint(18446744073709551615ull);
    auto r = record::from_msgpack<DJ>(w.take());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (DJ{{DID("did:a")}, {}, UINT64_MAX}));
  }

  // GovernanceModelConfig
  using MC = gov::GovernanceModelConfig;
  const std::pair<util::Bytes, std::string> mc_bad[] = {
      {mp("Unanimity"), "invalid type: unit variant, expected struct variant"},
      {mp(J{{"unanimity", {{"voting_window_secs", 1}}}}),
       "unknown variant `unanimity`, expected one of `SingleAdmin`, `Threshold`, `Majority`, `Unanimity`"},
      {mp(J{{"Unanimity", J::object()}}), "missing field `voting_window_secs`"},
      {mp(J{{"Threshold", J::array({J::array({"a"}), 2})}}),
       "invalid length 2, expected struct variant GovernanceModelConfig::Threshold with 3 elements"},
      {mp(J{{"SingleAdmin", J::array()}}),
       "invalid length 0, expected struct variant GovernanceModelConfig::SingleAdmin with 1 element"},
      {mp(J{{"Majority", {{"voting_window_secs", 1}}}}), "missing field `min_participation_bps`"},
  };
  for (const auto& [bytes, error] : mc_bad) EXPECT_EQ(msgpack_error<MC>(bytes), error) << util::hex_encode(bytes);
  auto mc = record::from_msgpack<MC>(mp(J{{"Majority", {{"note", J::array({1})}, {"min_participation_bps", 0}, {"voting_window_secs", 299}}}}));
  ASSERT_TRUE(mc) << mc.error().message;
  EXPECT_EQ(*mc, MC(MC::Majority{299, 0}));  // values are the engine constructors' business

  // AccessScope
  EXPECT_EQ(msgpack_error<gov::AccessScope>(mp("both")), "unknown variant `both`, expected one of `Read`, `Write`, `Both`");
  EXPECT_EQ(*record::from_msgpack<gov::AccessScope>(mp(J{{"Both", nullptr}})), gov::AccessScope::Both);
  EXPECT_EQ(*record::from_msgpack<gov::AccessScope>(mp(1)), gov::AccessScope::Write);
}

TEST(GovernanceRecords, JsonReading) {
  using CR = gov::ConflictResolution;
  const std::string id32 = id_json(32).dump();
  EXPECT_TRUE(std::holds_alternative<CR::InvalidateBoth>(*record::from_json<CR>(R"("InvalidateBoth")")));
  EXPECT_TRUE(std::holds_alternative<CR::InvalidateBoth>(*record::from_json<CR>(R"( {"InvalidateBoth": null} )")));
  for (const auto& text : {R"({"AcceptProposal": {"winner_id": )" + id32 + R"(, "note": 1}})",
                           R"({"AcceptProposal": [)" + id32 + "]}"}) {
    auto r = record::from_json<CR>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_EQ(std::get<CR::AcceptProposal>(*r).winner_id[31], 7);
  }
  const std::pair<std::string, std::string> cr_bad[] = {
      {R"({"AcceptProposal": {"winner_id": )" + id_json(31).dump() + "}}", "invalid length 31, expected an array of length 32"},
      {R"({"AcceptProposal": {"winner_id": "00"}})", R"(invalid type: string "00", expected an array of length 32)"},
      {R"("AcceptProposal")", "invalid type: unit variant, expected struct variant"},
      {R"({"AcceptProposal": []})", "invalid length 0, expected struct variant ConflictResolution::AcceptProposal with 1 element"},
      {R"({"InvalidateBoth": {}})", "invalid type: map, expected unit"},
      {R"("Accept")", "unknown variant `Accept`, expected `AcceptProposal` or `InvalidateBoth`"},
      {"5", "expected value"},
  };
  for (const auto& [text, error] : cr_bad) EXPECT_EQ(json_error<CR>(text), error) << text;

  using RA = gov::GovernanceReconfigAction;
  EXPECT_EQ(json_error<RA>(R"({"ReduceThreshold": {"new_threshold": 4294967296}})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json_error<RA>(R"({"ReduceThreshold": {"new_threshold": 2.5}})"),
            "invalid type: floating point `2.5`, expected u32");
  EXPECT_EQ(json_error<RA>(R"({"RemoveInactiveSigner": {}})"), "missing field `did`");
  EXPECT_EQ(json_error<RA>(R"({"RemoveInactiveSigner": {"did": "a", "did": "a"}})"), "duplicate field `did`");
  EXPECT_EQ(*record::from_json<RA>(R"({"RemoveInactiveSigner": ["x"]})"), RA(RA::RemoveInactiveSigner{DID("x")}));

  using DJ = gov::DeadlockJustification;
  EXPECT_EQ(json_error<DJ>(R"({"0": [], "1": [], "2": 0})"), "missing field `unavailable_dids`");
  EXPECT_EQ(json_error<DJ>(R"([[], [["a", 1, 2]], 0])"), "trailing characters");
  EXPECT_EQ(json_error<DJ>(R"([[], []])"), "invalid length 2, expected struct DeadlockJustification with 3 elements");
  EXPECT_EQ(json_error<DJ>(R"({"unavailable_dids": [], "missed_windows": [], "detected_at": -1})"),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(*record::from_json<DJ>(R"({"unavailable_dids":[],"missed_windows":[["b",4]],"detected_at":18446744073709551615})"),
            (DJ{{}, {{DID("b"), 4}}, UINT64_MAX}));

  EXPECT_EQ(*record::from_json<gov::AccessScope>(R"({"Both": null})"), gov::AccessScope::Both);
  EXPECT_EQ(json_error<gov::AccessScope>(R"("both")"), "unknown variant `both`, expected one of `Read`, `Write`, `Both`");
}
