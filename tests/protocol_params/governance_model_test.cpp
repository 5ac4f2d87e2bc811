#include "protocol/params/governance_model.h"

#include <gtest/gtest.h>

#include "helpers.h"
#include "jcs/jcs.h"

namespace {

using namespace qor::protocol::context::params;
using namespace params_test;
using qor::did::DID;
using record::Form;

const std::string SINGLE_ADMIN = s("SingleAdmin");
const std::string THRESHOLD = s("Threshold");
const std::string MAJORITY = s("Majority");
const std::string UNANIMITY = s("Unanimity");

GovernanceModel threshold(std::uint32_t t, std::vector<DID> signers = {}) {
  return GovernanceModel::Threshold{t, std::move(signers)};
}

TEST(GovernanceModel, ByteExactForms) {
  struct Case {
    GovernanceModel model;
    std::string named;
    std::string positional;
  };
  const Case cases[] = {
      {GovernanceModel{}, SINGLE_ADMIN, SINGLE_ADMIN},
      {threshold(2), "81" + THRESHOLD + "82" + s("threshold") + "02" + s("signers") + "90", "81" + THRESHOLD + "920290"},
      {GovernanceModel::Majority{}, "81" + MAJORITY + "81" + s("eligible_voters") + "90", "81" + MAJORITY + "9190"},
      {GovernanceModel::Unanimity{}, "81" + UNANIMITY + "81" + s("eligible_voters") + "90", "81" + UNANIMITY + "9190"},
      {threshold(300), "81" + THRESHOLD + "82" + s("threshold") + "cd012c" + s("signers") + "90",
       "81" + THRESHOLD + "92cd012c90"},
      {threshold(127, {DID::from("did:dht:a")}), "81" + THRESHOLD + "82" + s("threshold") + "7f" + s("signers") + "91" +
                                                     s("did:dht:a"),
       "81" + THRESHOLD + "927f91" + s("did:dht:a")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(c.model, Form::Named), c.named) << debug_text(c.model);
    EXPECT_EQ(to_hex(c.model, Form::Positional), c.positional) << debug_text(c.model);
    EXPECT_EQ(mp_read<GovernanceModel>(c.named), c.model);
    EXPECT_EQ(mp_read<GovernanceModel>(c.positional), c.model);
  }
  EXPECT_EQ(SINGLE_ADMIN.substr(0, 2), "ab");
}

TEST(GovernanceModel, ValuesTheRuntimeRefusesStillTravelUnchanged) {
  const GovernanceModel models[] = {
      threshold(0),
      threshold(5, {DID::from("did:dht:x"), DID::from("did:dht:x")}),
      GovernanceModel::Majority{{DID::from("not a did"), DID::from("with \"quotes\"\n")}},
      GovernanceModel::Unanimity{{}},
  };
  for (const auto& m : models) {
    for (auto form : {Form::Named, Form::Positional}) {
      EXPECT_EQ(record::from_msgpack<GovernanceModel>(record::to_msgpack(m, {form}).value()).value(), m);
    }
    EXPECT_EQ(json_read<GovernanceModel>(record::to_json_string(m).value()), m);
    EXPECT_EQ(json_read<GovernanceModel>(jcs::to_string(m).value()), m);
  }
}

TEST(GovernanceModel, Equality) {
  DID a = DID::from("did:dht:a"), b = DID::from("did:dht:b");
  EXPECT_EQ(GovernanceModel{}, GovernanceModel(GovernanceModel::SingleAdmin{}));
  EXPECT_EQ(threshold(2, {a, b}), threshold(2, {a, b}));
  EXPECT_NE(threshold(2, {a, b}), threshold(2, {b, a}));
  EXPECT_NE(threshold(2, {a, b}), threshold(1, {a, b}));
  EXPECT_NE(GovernanceModel(GovernanceModel::Majority{{a}}), GovernanceModel(GovernanceModel::Unanimity{{a}}));
  EXPECT_NE(GovernanceModel(GovernanceModel::Majority{{a}}), GovernanceModel(GovernanceModel::Majority{{a, a}}));
  EXPECT_TRUE(GovernanceModel{}.is_single_admin());
  EXPECT_EQ(case_name(GovernanceModel::Unanimity{}), "Unanimity");
}

TEST(GovernanceModel, DebugText) {
  EXPECT_EQ(debug_text(GovernanceModel{}), "SingleAdmin");
  EXPECT_EQ(debug_text(threshold(2, {DID::from("did:dht:a"), DID::from("did:dht:b")})),
            R"(Threshold { threshold: 2, signers: [DID("did:dht:a"), DID("did:dht:b")] })");
  EXPECT_EQ(debug_text(GovernanceModel::Majority{}), "Majority { eligible_voters: [] }");
  EXPECT_EQ(debug_text(GovernanceModel::Unanimity{{DID::from("a\"b")}}),
            R"(Unanimity { eligible_voters: [DID("a\"b")] })");
}

TEST(GovernanceModel, JsonForms) {
  EXPECT_EQ(record::to_json_string(GovernanceModel{}).value(), R"("SingleAdmin")");
  EXPECT_EQ(record::to_json_string(threshold(0)).value(), R"({"Threshold":{"threshold":0,"signers":[]}})");
  EXPECT_EQ(jcs::to_string(threshold(0)).value(), R"({"Threshold":{"signers":[],"threshold":0}})");
  EXPECT_EQ(record::to_json_string(GovernanceModel(GovernanceModel::Majority{{DID::from("did:dht:a")}})).value(),
            R"({"Majority":{"eligible_voters":["did:dht:a"]}})");
  EXPECT_EQ(jcs::to_string(GovernanceModel(GovernanceModel::Unanimity{})).value(), R"({"Unanimity":{"eligible_voters":[]}})");

  EXPECT_EQ(json_read<GovernanceModel>(R"( "SingleAdmin")"), GovernanceModel{});
  EXPECT_EQ(json_read<GovernanceModel>(R"({"SingleAdmin":null})"), GovernanceModel{});
  EXPECT_EQ(json_read<GovernanceModel>(R"({"Threshold":[3,[]]})"), threshold(3));
  EXPECT_EQ(json_read<GovernanceModel>(R"({"Threshold":{"signers":["x"],"note":{"a":[1]},"threshold":4294967295}})"),
            threshold(4294967295u, {DID::from("x")}));
  EXPECT_EQ(json_read<GovernanceModel>(R"({"Unanimity":[["did:dht:a","did:dht:b"]]})"),
            GovernanceModel(GovernanceModel::Unanimity{{DID::from("did:dht:a"), DID::from("did:dht:b")}}));
}

TEST(GovernanceModel, OtherMessagePackFormsRead) {
  EXPECT_EQ(mp_read<GovernanceModel>("00"), GovernanceModel{});
  EXPECT_EQ(mp_read<GovernanceModel>("8100c0"), GovernanceModel{});
  EXPECT_EQ(mp_read<GovernanceModel>("81" + SINGLE_ADMIN + "c0"), GovernanceModel{});
  EXPECT_EQ(mp_read<GovernanceModel>(b("SingleAdmin")), GovernanceModel{});
  EXPECT_EQ(mp_read<GovernanceModel>("8101920290"), threshold(2));
  EXPECT_EQ(mp_read<GovernanceModel>("810182000201" "90"), threshold(2));
  EXPECT_EQ(mp_read<GovernanceModel>("81" + b("Threshold") + "82" + b("signers") + "90" + b("threshold") + "02"),
            threshold(2));
  // Unknown keys of any kind of value are skipped, an unsigned key past the fields too.
  EXPECT_EQ(mp_read<GovernanceModel>("81" + THRESHOLD + "84" + s("threshold") + "02" + s("signers") + "90" +
                                     s("note") + "81a1789100" + "05c3"),
            threshold(2));
  EXPECT_EQ(mp_read<GovernanceModel>("81" + THRESHOLD + "92d00590"), threshold(5));
  EXPECT_EQ(mp_read<GovernanceModel>("81" + THRESHOLD + "92ceffffffff90"), threshold(4294967295u));
  EXPECT_EQ(mp_read<GovernanceModel>("81" + MAJORITY + "91c400"), GovernanceModel(GovernanceModel::Majority{}));
  EXPECT_EQ(mp_read<GovernanceModel>("81" + MAJORITY + "9191" + b("did:dht:a")),
            GovernanceModel(GovernanceModel::Majority{{DID::from("did:dht:a")}}));
  // A bin in place of the content is read as its bytes: the first the threshold, the next a list.
  EXPECT_EQ(mp_error<GovernanceModel>("81" + THRESHOLD + "c4020203"), "invalid type: integer `3`, expected a sequence");
}

// A record holding a model, to hand over as a bin.
struct Holder {
  GovernanceModel governance;
  static constexpr std::string_view record_name = "Holder";
  static constexpr auto fields() { return std::tuple{record::field("governance", &Holder::governance)}; }
};

TEST(GovernanceModel, Refusals) {
  const std::string THRESHOLD_NAMED = "81" + THRESHOLD;
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"index of a case with fields", mp_error<GovernanceModel>("03"),
       "invalid type: unit variant, expected struct variant"},
      {"name of a case with fields", mp_error<GovernanceModel>(MAJORITY),
       "invalid type: unit variant, expected struct variant"},
      {"index 4", mp_error<GovernanceModel>("04"), "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"unknown name", mp_error<GovernanceModel>(s("Oligarchy")),
       "unknown variant `Oligarchy`, expected one of `SingleAdmin`, `Threshold`, `Majority`, `Unanimity`"},
      {"bin name not UTF-8", mp_error<GovernanceModel>("c402ff41"),
       "unknown variant `\xEF\xBF\xBD" "A`, expected one of `SingleAdmin`, `Threshold`, `Majority`, `Unanimity`"},
      {"signed index", mp_error<GovernanceModel>("d000"), "invalid type: integer `0`, expected variant identifier"},
      {"nil", mp_error<GovernanceModel>("c0"), "invalid type: unit value, expected variant identifier"},
      {"two-entry map", mp_error<GovernanceModel>("82" + SINGLE_ADMIN + "c0" + SINGLE_ADMIN + "c0"),
       "array had incorrect length, expected 2"},
      {"empty map", mp_error<GovernanceModel>("80"), "array had incorrect length, expected 0"},
      {"single admin with content", mp_error<GovernanceModel>("81" + SINGLE_ADMIN + "00"),
       "wrong msgpack marker FixPos(0)"},
      {"content of a wrong type", mp_error<GovernanceModel>(THRESHOLD_NAMED + "05"),
       "invalid type: integer `5`, expected struct variant GovernanceModel::Threshold"},
      {"majority content of a wrong type", mp_error<GovernanceModel>("81" + MAJORITY + s("x")),
       "invalid type: string \"x\", expected struct variant GovernanceModel::Majority"},
      {"short array", mp_error<GovernanceModel>(THRESHOLD_NAMED + "9102"),
       "invalid length 1, expected struct variant GovernanceModel::Threshold with 2 elements"},
      {"long array", mp_error<GovernanceModel>(THRESHOLD_NAMED + "93029005"), "array had incorrect length, expected 2"},
      {"long array with a bad leading element", mp_error<GovernanceModel>(THRESHOLD_NAMED + "93c39005"),
       "invalid type: boolean `true`, expected u32"},
      {"empty majority array", mp_error<GovernanceModel>("81" + MAJORITY + "90"),
       "invalid length 0, expected struct variant GovernanceModel::Majority with 1 element"},
      {"empty bin as content", mp_error<GovernanceModel>("81" + UNANIMITY + "c400"),
       "invalid length 0, expected struct variant GovernanceModel::Unanimity with 1 element"},
      {"long unanimity array", mp_error<GovernanceModel>("81" + UNANIMITY + "929090"),
       "array had incorrect length, expected 1"},
      {"only signers", mp_error<GovernanceModel>(THRESHOLD_NAMED + "81" + s("signers") + "90"),
       "missing field `threshold`"},
      {"empty content map", mp_error<GovernanceModel>(THRESHOLD_NAMED + "80"), "missing field `threshold`"},
      {"no signers", mp_error<GovernanceModel>(THRESHOLD_NAMED + "81" + s("threshold") + "01"),
       "missing field `signers`"},
      {"no voters", mp_error<GovernanceModel>("81" + MAJORITY + "80"), "missing field `eligible_voters`"},
      {"threshold twice", mp_error<GovernanceModel>(THRESHOLD_NAMED + "82" + s("threshold") + "01" + s("threshold") + "c3"),
       "duplicate field `threshold`"},
      {"threshold twice by name and index", mp_error<GovernanceModel>(THRESHOLD_NAMED + "82" + s("threshold") + "010001"),
       "duplicate field `threshold`"},
      {"voters twice", mp_error<GovernanceModel>("81" + MAJORITY + "82" + s("eligible_voters") + "90" + "0090"),
       "duplicate field `eligible_voters`"},
      {"signed field key", mp_error<GovernanceModel>(THRESHOLD_NAMED + "81d00002"),
       "invalid type: integer `0`, expected field identifier"},
      {"negative threshold", mp_error<GovernanceModel>(THRESHOLD_NAMED + "92d0ff90"),
       "invalid value: integer `-1`, expected u32"},
      {"threshold above u32", mp_error<GovernanceModel>(THRESHOLD_NAMED + "92cf000000010000000090"),
       "invalid value: integer `4294967296`, expected u32"},
      {"float threshold", mp_error<GovernanceModel>(THRESHOLD_NAMED + "92cb3ff000000000000090"),
       "invalid type: floating point `1.0`, expected u32"},
      {"string threshold", mp_error<GovernanceModel>(THRESHOLD_NAMED + "92a13190"), "wrong msgpack marker FixStr(1)"},
      {"voter not a string", mp_error<GovernanceModel>("81" + MAJORITY + "919101"),
       "invalid type: integer `1`, expected a string"},
      {"voters not a list", mp_error<GovernanceModel>("81" + MAJORITY + "91" + s("did:dht:a")),
       "invalid type: string \"did:dht:a\", expected a sequence"},
      {"byte of a voter bin", mp_error<GovernanceModel>("81" + MAJORITY + "91c40141"),
       "invalid type: integer `65`, expected a string"},
      {"byte of a bin where the model stands", mp_error<Holder>("c40100"),
       "invalid type: integer `0`, expected enum GovernanceModel"},
      {"truncated", mp_error<GovernanceModel>(THRESHOLD_NAMED + "9202"),
       "IO error while reading marker: failed to fill whole buffer"},
      // JSON
      {"json unit name of a case with fields", json_error<GovernanceModel>(R"("Unanimity")"),
       "invalid type: unit variant, expected struct variant at line 1 column 11"},
      {"json lower case", json_error<GovernanceModel>(R"("singleadmin")"),
       "unknown variant `singleadmin`, expected one of `SingleAdmin`, `Threshold`, `Majority`, `Unanimity` at line 1 "
       "column 13"},
      {"json missing threshold", json_error<GovernanceModel>(R"({"Threshold":{"signers":[]}})"),
       "missing field `threshold` at line 1 column 27"},
      {"json missing voters", json_error<GovernanceModel>(R"({"Majority":{}})"),
       "missing field `eligible_voters` at line 1 column 14"},
      {"json long array", json_error<GovernanceModel>(R"({"Threshold":[1,[],2]})"),
       "trailing characters at line 1 column 20"},
      {"json short array", json_error<GovernanceModel>(R"({"Threshold":[1]})"),
       "invalid length 1, expected struct variant GovernanceModel::Threshold with 2 elements at line 1 column 16"},
      {"json second member", json_error<GovernanceModel>(R"({"SingleAdmin":null,"Majority":[[]]})"),
       "expected value at line 1 column 19"},
      {"json single admin content", json_error<GovernanceModel>(R"({"SingleAdmin":0})"),
       "invalid type: integer `0`, expected unit at line 1 column 16"},
      {"json content of a wrong type", json_error<GovernanceModel>(R"({"Threshold":5})"),
       "invalid type: integer `5`, expected struct variant GovernanceModel::Threshold at line 1 column 14"},
      {"json negative threshold", json_error<GovernanceModel>(R"({"Threshold":[-1,[]]})"),
       "invalid value: integer `-1`, expected u32 at line 1 column 16"},
      {"json fraction threshold", json_error<GovernanceModel>(R"({"Threshold":[1.5,[]]})"),
       "invalid type: floating point `1.5`, expected u32 at line 1 column 17"},
      {"json duplicate signers", json_error<GovernanceModel>(R"({"Threshold":{"signers":[],"signers":[]}})"),
       "duplicate field `signers` at line 1 column 37"},
      {"json number", json_error<GovernanceModel>("0"), "expected value at line 1 column 1"},
      {"json null", json_error<GovernanceModel>("null"), "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
