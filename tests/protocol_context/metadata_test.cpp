#include "protocol/context/metadata.h"

#include <gtest/gtest.h>

#include "helpers.h"

namespace {

using namespace context_test;
using namespace qor::protocol::context::metadata;
namespace params = qor::protocol::context::params;
namespace cap = qor::protocol::context::roles::capability;
using qor::did::DID;

StructuralMetadata sample_structural() {
  StructuralMetadata s;
  s.template_id = params::TemplateId::GroupDiscussion;
  s.ceiling = {cap::MessagesRead{}, cap::OutletCall{{"orders"}}};
  s.ceiling_policy = params::CeilingPolicy::Governed;
  s.roles = {{"member", {cap::MessagesRead{}}}};
  s.governance = params::GovernanceModel::Majority{};
  s.ttl = 90;
  s.memory_scope = params::MemoryScope::Full;
  s.mode = params::ContextMode::Broadcast;
  s.visibility_policy.name = params::FieldVisibility::MemberOnly;
  return s;
}

OperationalMetadata sample_operational() {
  OperationalMetadata o;
  o.member_count = 3;
  o.creator_did = DID("did:dht:creator");
  o.name = "n";
  o.child_contexts = std::vector<std::string>{"c1", "c2"};
  return o;
}

TEST(Metadata, SnapshotRoundTripsInBothForms) {
  for (const MetadataSnapshot& snap : {MetadataSnapshot{sample_structural(), sample_operational()},
                                       MetadataSnapshot{StructuralMetadata{}, OperationalMetadata{}}}) {
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      auto bytes = record::to_msgpack(snap, {form});
      ASSERT_TRUE(bytes);
      EXPECT_EQ(record::from_msgpack<MetadataSnapshot>(*bytes).value(), snap);
    }
  }
  // all-absent operational half: eight nils
  EXPECT_EQ(to_hex(OperationalMetadata{}, record::Form::Positional), "98c0c0c0c0c0c0c0c0");
  EXPECT_EQ(to_hex(OperationalMetadata{}).substr(0, 2), "88");
}

TEST(Metadata, MsgpackReadForms) {
  EXPECT_EQ(mp_read<OperationalMetadata>("80"), OperationalMetadata{});
  EXPECT_EQ(mp_read<OperationalMetadata>("98c0c0c0c0c0c0c0c0"), OperationalMetadata{});
  // position keys: 7 is child_contexts; 8 is skipped with its value
  auto by_pos = mp_read<OperationalMetadata>("82" "07" "91" + s("c") + "08" "81" + s("x") + "91c0");
  EXPECT_EQ(by_pos.child_contexts, std::vector<std::string>{"c"});
  // a signed encoding of a non-negative count
  EXPECT_EQ(mp_read<OperationalMetadata>("81" + s("member_count") + "d001").member_count, 1u);

  // StructuralMetadata without template_id and ttl; position 8 sets mode
  auto named = record::to_msgpack(sample_structural()).value();
  auto full = record::from_msgpack<StructuralMetadata>(named).value();
  EXPECT_EQ(full, sample_structural());
  std::string s8 = "88" + s("ceiling") + "90" + s("ceiling_policy") + s("Immutable") + s("roles") + "90" +
                   s("governance") + s("SingleAdmin") + s("promotion_policy") + s("NoPromotion") +
                   s("memory_scope") + s("Full") + "08" + s("Broadcast") + s("visibility_policy") +
                   to_hex(params::MetadataVisibilityPolicy{});
  auto partial = mp_read<StructuralMetadata>(s8);
  EXPECT_FALSE(partial.template_id);
  EXPECT_FALSE(partial.ttl);
  EXPECT_EQ(partial.mode, params::ContextMode::Broadcast);

  struct Case {
    std::string hex;
    std::string error;
  } cases[] = {
      {"97c0c0c0c0c0c0c0", "invalid length 7, expected struct OperationalMetadata with 8 elements"},
      {"99c0c0c0c0c0c0c0c0c0", "array had incorrect length, expected 8"},
      {"82" + s("name") + s("a") + s("name") + s("a"), "duplicate field `name`"},
      {"81" + s("member_count") + "ff", "invalid value: integer `-1`, expected u64"},
      {"81d000c0", "invalid type: integer `0`, expected field identifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(mp_error<OperationalMetadata>(c.hex), c.error);
  }
  EXPECT_EQ(mp_error<StructuralMetadata>("80"), "missing field `ceiling`");
  // a byte string never stands for a record, whatever its length
  EXPECT_NE(mp_error<OperationalMetadata>("c40800000000000000000"), "ok");
  EXPECT_NE(mp_error<OperationalMetadata>("c400"), "ok");
  EXPECT_NE(mp_error<StructuralMetadata>("c400"), "ok");
  EXPECT_NE(mp_error<MetadataSnapshot>("c40101"), "ok");
  EXPECT_EQ(mp_error<MetadataSnapshot>("91" + to_hex(StructuralMetadata{})), "invalid length 1, expected struct MetadataSnapshot with 2 elements");
}

TEST(Metadata, RecordJson) {
  MetadataRecord rec{"ctx", 1, DID("did:dht:s"), 1700, sample_structural(), OperationalMetadata{}, {1, 2, 255}};
  auto text = record::to_json_string(rec).value();
  EXPECT_EQ(text.rfind(R"({"context_id":"ctx","sequence":1,"signer_did":"did:dht:s","timestamp":1700,"structural":{)", 0),
            0u);
  EXPECT_NE(text.find(R"("operational":{"member_count":null,"context_age_secs":null,"creator_did":null,"name":null,)"
                      R"("description":null,"economic_policy":null,"outlet_count":null,"child_contexts":null})"),
            std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 22), R"("signature":[1,2,255]})");
  EXPECT_EQ(json_read<MetadataRecord>(text), rec);

  auto from_string = json_read<MetadataRecord>(
      R"({"signature":"abc","context_id":"c","sequence":0,"signer_did":"x","timestamp":0,"operational":{},)"
      R"("structural":)" + *record::to_json_string(StructuralMetadata{}) + "}");
  EXPECT_EQ(from_string.signature, (util::Bytes{0x61, 0x62, 0x63}));
  EXPECT_NE(json_error<MetadataRecord>(R"({"signature":[256]})"), "ok");
  EXPECT_EQ(json_error<OperationalMetadata>("{}"), "ok");
  EXPECT_EQ(json_error<StructuralMetadata>(R"([null,[],"Immutable",[],"SingleAdmin",null,"NoPromotion"])").rfind(
                "invalid length 7, expected struct StructuralMetadata with 10 elements", 0),
            0u);
  EXPECT_EQ(json_error<StructuralMetadata>(R"({"mode":null})"), "expected value at line 1 column 9");
  EXPECT_EQ(json_error<StructuralMetadata>("5").rfind("invalid type: integer `5`, expected struct StructuralMetadata", 0),
            0u);
}

TEST(Metadata, VisibilityAndEconomicSummary) {
  OperationalMetadata op = sample_operational();
  op.economic_policy = "x";
  params::MetadataVisibilityPolicy all_hidden;
  for (auto* f : {&all_hidden.member_count, &all_hidden.context_age, &all_hidden.creator_identity, &all_hidden.name,
                  &all_hidden.description, &all_hidden.economic_policy, &all_hidden.outlet_interface_count,
                  &all_hidden.child_context_info}) {
    *f = params::FieldVisibility::MemberOnly;
  }
  OperationalMetadata kept = op;
  apply_visibility(kept, params::MetadataVisibilityPolicy{});
  EXPECT_EQ(kept, op);
  apply_visibility(op, all_hidden);
  EXPECT_EQ(op, OperationalMetadata{});

  qor::protocol::economy::types::EconomicPolicy policy;
  policy.payee = "did:p";
  EXPECT_EQ(economic_policy_summary(policy), "payee=did:p; adapters=0; locked=false");
  policy.locked = true;
  policy.payment_adapters = {"a", "b"};
  EXPECT_EQ(economic_policy_summary(policy), "payee=did:p; adapters=2; locked=true");
}

TEST(Metadata, CanonicalJsonSortsMembers) {
  auto bytes = canonical_json(MetadataSnapshot{}).value();
  std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.rfind(R"({"operational":{"child_contexts":null,"context_age_secs":null,)", 0), 0u);
  EXPECT_NE(text.find(R"("structural":{"ceiling":[],"ceiling_policy":"Immutable","governance":"SingleAdmin",)"),
            std::string::npos);
}

}  // namespace
