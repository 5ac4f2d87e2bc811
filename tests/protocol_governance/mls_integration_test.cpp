#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bytes/hex.h"
#include "common/log.h"
#include "jcs/jcs.h"
#include "protocol/governance/mls_integration.h"

namespace mi = qor::protocol::context::governance::mls_integration;
namespace qlog = qor::log;

namespace {

std::string text_hex(std::string_view s) {
  return util::hex_encode(util::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}
std::string str_hex(std::string_view s) {  // fixstr
  return util::hex_encode(std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(0xa0 | s.size())}) + text_hex(s);
}

std::array<std::uint8_t, 32> mls_proposal_id(std::uint8_t b) {
  std::array<std::uint8_t, 32> id{};
  id.fill(b);
  return id;
}
std::string pid_hex(std::uint8_t b) {
  std::string s = "dc0020";
  for (int i = 0; i < 32; ++i) s += util::hex_encode(std::array<std::uint8_t, 1>{b});
  return s;
}

mi::CoordinationRecord sample_mls_integration() { return {mls_proposal_id(1), 5, 6, mi::RemoveMember{"did:x", std::nullopt}, 1000}; }

struct Captured {
  std::string message;
  std::vector<qlog::Field> fields;
};
struct CaptureSink : qlog::Sink {
  std::vector<Captured> warnings;
  bool enabled(qlog::Level, std::string_view) const override { return true; }
  void write(const qlog::Record& r) override {
    if (r.level == qlog::Level::Warn) warnings.push_back({std::string(r.message), r.fields});
  }
};

}  // namespace

TEST(MlsOperations, DerivedFromApprovedMembershipActions) {
  const mi::ProposalStatus approved{mi::ProposalStatus::Kind::Approved, {}};
  auto op = [&](const mi::MembershipAction& a) { return *mi::generate_mls_operations(approved, a); };
  EXPECT_EQ(op(mi::AddMemberAction{"did:a", "member"}), mi::MlsOperation(mi::AddMember{"did:a", "member"}));
  EXPECT_EQ(op(mi::RemoveMemberAction{"did:a", std::nullopt}),
            mi::MlsOperation(mi::RemoveMember{"did:a", std::nullopt}));
  EXPECT_EQ(op(mi::RemoveMemberAction{"did:a", "spam"}), mi::MlsOperation(mi::RemoveMember{"did:a", "spam"}));
  for (auto scope : {mi::AccessScope::Read, mi::AccessScope::Write, mi::AccessScope::Both}) {
    EXPECT_EQ(op(mi::RevokeAccessAction{"did:a", scope}),
              mi::MlsOperation(mi::RemoveMember{"did:a", std::string("access revoked")}));
  }
  EXPECT_EQ(op(mi::ResetMemberAction{"did:a", ""}), mi::MlsOperation(mi::RemoveMember{"did:a", std::string()}));
  EXPECT_EQ(op(mi::OtherAction{}), std::nullopt);
}

TEST(MlsOperations, RefusedUnlessApproved) {
  using K = mi::ProposalStatus::Kind;
  struct Case {
    mi::ProposalStatus status;
    std::string error;
  };
  const Case cases[] = {
      {{K::Pending, {}}, "proposal is not pending (current status: Pending)"},
      {{K::Expired, {}}, "proposal is not pending (current status: Expired)"},
      {{K::Rejected, "no \"quorum\""},
       "proposal is not pending (current status: Rejected { reason: \"no \\\"quorum\\\"\" })"},
      {{K::Invalidated, "conflict"}, "proposal is not pending (current status: Invalidated { reason: \"conflict\" })"},
  };
  for (const auto& c : cases) {
    auto r = mi::generate_mls_operations(c.status, mi::AddMemberAction{"did:a", "member"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(EpochCoordinator, RecordsOnlyForwardTransitions) {
  mi::EpochCoordinator c;
  const mi::MlsOperation op = mi::AddMember{"did:a", "member"};
  auto bad = c.record_coordination(mls_proposal_id(1), 5, 5, op, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "invalid governance config: epoch_after must be greater than epoch_before after MLS commit");
  EXPECT_FALSE(c.record_coordination(mls_proposal_id(1), 6, 5, op, 1));
  EXPECT_FALSE(c.record_coordination(mls_proposal_id(1), UINT64_MAX, UINT64_MAX, op, 1));
  EXPECT_TRUE(c.records().empty());
  EXPECT_TRUE(c.record_coordination(mls_proposal_id(1), 5, 6, op, 1));
  EXPECT_TRUE(c.record_coordination(mls_proposal_id(1), 5, 9, op, 2));
  EXPECT_TRUE(c.record_coordination(mls_proposal_id(1), 5, 9, op, 2));  // repeats stay
  ASSERT_EQ(c.records().size(), 3u);
  EXPECT_EQ(c.records()[1].epoch_after, 9u);
  EXPECT_EQ(c.records()[2], c.records()[1]);
}

TEST(EpochCoordinator, RebuildSkipsBackwardRecordsWithAWarning) {
  auto sink = std::make_shared<CaptureSink>();
  qlog::set_sink(sink);
  auto rec = [](std::uint64_t b, std::uint64_t a) {
    return mi::CoordinationRecord{mls_proposal_id(2), b, a, mi::RemoveMember{"did:r", std::nullopt}, 7};
  };
  auto empty = mi::EpochCoordinator::from_records({}, "ctx");
  EXPECT_TRUE(empty.records().empty());
  EXPECT_TRUE(sink->warnings.empty());

  auto c = mi::EpochCoordinator::from_records({rec(1, 2), rec(3, 3), rec(7, 8), rec(2, 3)}, "ab12");
  qlog::set_sink(nullptr);
  ASSERT_EQ(c.records().size(), 3u);
  EXPECT_EQ(c.records()[0], rec(1, 2));
  EXPECT_EQ(c.records()[1], rec(7, 8));
  EXPECT_EQ(c.records()[2], rec(2, 3));
  ASSERT_EQ(sink->warnings.size(), 1u);
  const auto& w = sink->warnings[0];
  EXPECT_EQ(w.message, "skipping coordination record with invalid epoch ordering during restore");
  ASSERT_EQ(w.fields.size(), 4u);
  EXPECT_EQ(w.fields[0].key, "context_id");
  EXPECT_EQ(std::get<std::string>(w.fields[0].value), "ab12");
  EXPECT_EQ(std::get<std::uint64_t>(w.fields[1].value), 3u);
  EXPECT_EQ(std::get<std::uint64_t>(w.fields[2].value), 3u);
  EXPECT_EQ(w.fields[3].key, "error");
  EXPECT_EQ(std::get<std::string>(w.fields[3].value),
            "invalid governance config: epoch_after must be greater than epoch_before after MLS commit");
}

TEST(CoordinationRecordEncoding, BothFormsAndCanonicalJson) {
  const std::string op_fields_named = "82" + str_hex("did") + str_hex("did:x") + str_hex("reason") + "c0";
  const std::string named_hex = "85" + str_hex("proposal_id") + pid_hex(1) + str_hex("epoch_before") + "05" +
                                str_hex("epoch_after") + "06" + str_hex("operation") + "81" +
                                str_hex("RemoveMember") + op_fields_named + str_hex("coordinated_at") + "cd03e8";
  const std::string pos_hex = "95" + pid_hex(1) + "0506" + "81" + str_hex("RemoveMember") + "92" +
                              str_hex("did:x") + "c0" + "cd03e8";
  auto named = record::to_msgpack(sample_mls_integration());
  ASSERT_TRUE(named);
  EXPECT_EQ(util::hex_encode(*named), named_hex);
  auto pos = record::to_msgpack(sample_mls_integration(), {record::Form::Positional});
  ASSERT_TRUE(pos);
  EXPECT_EQ(util::hex_encode(*pos), pos_hex);
  for (const auto& b : {*named, *pos}) {
    auto back = record::from_msgpack<mi::CoordinationRecord>(b);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, sample_mls_integration());
  }
  std::string ones;
  for (int i = 0; i < 32; ++i) ones += i ? ",1" : "1";
  auto canon = jcs::to_string(*record::to_json_value(sample_mls_integration()));
  ASSERT_TRUE(canon);
  EXPECT_EQ(*canon, R"({"coordinated_at":1000,"epoch_after":6,"epoch_before":5,)"
                    R"("operation":{"RemoveMember":{"did":"did:x","reason":null}},"proposal_id":[)" +
                        ones + "]}");
}

TEST(CoordinationRecordEncoding, ReadingRules) {
  auto record_with_op = [](const std::string& op_hex) { return "95" + pid_hex(1) + "0506" + op_hex + "01"; };
  auto read = [](const std::string& hex) { return record::from_msgpack<mi::CoordinationRecord>(*util::hex_decode(hex)); };

  auto only_did = read(record_with_op("81" + str_hex("RemoveMember") + "81" + str_hex("did") + str_hex("d")));
  ASSERT_TRUE(only_did) << only_did.error().message;
  EXPECT_EQ(only_did->operation, mi::MlsOperation(mi::RemoveMember{"d", std::nullopt}));
  auto by_index = read(record_with_op("8101" "92" + str_hex("d") + str_hex("r")));
  ASSERT_TRUE(by_index) << by_index.error().message;
  EXPECT_EQ(by_index->operation, mi::MlsOperation(mi::RemoveMember{"d", std::string("r")}));
  // Positional keys, unknown keys skipped.
  auto keyed = read("86" "00" + pid_hex(3) + "0105" "0206" + str_hex("extra") + "93010203" + "03" "8100" "92" +
                    str_hex("d") + str_hex("m") + "0409");
  ASSERT_TRUE(keyed) << keyed.error().message;
  EXPECT_EQ(keyed->operation, mi::MlsOperation(mi::AddMember{"d", "m"}));
  EXPECT_EQ(keyed->coordinated_at, 9u);

  struct Case {
    std::string hex;
    std::string error;
  };
  const Case cases[] = {
      {"94" + pid_hex(1) + "0506" "8101" "92" + str_hex("d") + "c0",
       "invalid length 4, expected struct CoordinationRecord with 5 elements"},
      {str_hex("x"), "invalid type: string \"x\", expected struct CoordinationRecord"},
      {"81c0c0", "invalid type: unit value, expected field identifier"},
      {record_with_op(str_hex("AddMember")), "invalid type: unit variant, expected struct variant"},
      {record_with_op("81" + str_hex("AddMember") + "81" + str_hex("did") + str_hex("d")), "missing field `role`"},
      {record_with_op("81" + str_hex("AddMember") + "91" + str_hex("d")),
       "invalid length 1, expected struct variant MlsOperation::AddMember with 2 elements"},
      {record_with_op("8101" "91" + str_hex("d")),
       "invalid length 1, expected struct variant MlsOperation::RemoveMember with 2 elements"},
      {record_with_op("8100c0"), "invalid type: unit value, expected struct variant MlsOperation::AddMember"},
      {record_with_op("8102c0"), "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {record_with_op("81" + str_hex("Foo") + "c0"), "unknown variant `Foo`, expected `AddMember` or `RemoveMember`"},
      {record_with_op("81c0c0"), "invalid type: unit value, expected variant identifier"},
      {record_with_op("8101" "81c0c0"), "invalid type: unit value, expected field identifier"},
      {record_with_op("820100" "0100"), "array had incorrect length, expected 2"},
  };
  for (const auto& c : cases) {
    auto r = read(c.hex);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
}
