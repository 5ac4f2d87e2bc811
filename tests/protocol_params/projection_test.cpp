#include "protocol/params/projection.h"

#include <gtest/gtest.h>

#include "helpers.h"
#include "jcs/jcs.h"

namespace {

using namespace qor::protocol::context::params;
using namespace params_test;
using qor::did::DID;
using record::Form;
using R = ProjectionRule;

ProjectionPolicy gated() { return ProjectionPolicy{R::Gated, {}}; }

TEST(ProjectionPolicy, ByteExactForms) {
  EXPECT_EQ(to_hex(gated(), Form::Named), "82" + s("default_rule") + s("Gated") + s("overrides") + "90");
  EXPECT_EQ(to_hex(gated(), Form::Positional), "92" + s("Gated") + "90");
  ProjectionOverride o{DID::from("did:dht:x"), R::AuthorChoice};
  EXPECT_EQ(to_hex(o, Form::Named), "82" + s("did") + s("did:dht:x") + s("rule") + s("AuthorChoice"));
  EXPECT_EQ(to_hex(o, Form::Positional), "92" + s("did:dht:x") + s("AuthorChoice"));
  ProjectionPolicy p{R::Public, {o}};
  EXPECT_EQ(to_hex(p, Form::Positional), "92" + s("Public") + "9192" + s("did:dht:x") + s("AuthorChoice"));
  EXPECT_EQ(to_hex(p, Form::Named), "82" + s("default_rule") + s("Public") + s("overrides") + "91" + to_hex(o));
  EXPECT_EQ(to_hex(R::AuthorChoice), s("AuthorChoice"));
}

TEST(ProjectionPolicy, JsonForms) {
  EXPECT_EQ(record::to_json_string(gated()).value(), R"({"default_rule":"Gated","overrides":[]})");
  ProjectionPolicy p{R::AuthorChoice, {{DID::from("did:dht:b"), R::Gated}, {DID::from("did:dht:a"), R::Public}}};
  const std::string text =
      R"({"default_rule":"AuthorChoice","overrides":[{"did":"did:dht:b","rule":"Gated"},{"did":"did:dht:a","rule":"Public"}]})";
  EXPECT_EQ(record::to_json_string(p).value(), text);
  EXPECT_EQ(jcs::to_string(p).value(), text);  // the declared order is already the sorted one
  EXPECT_EQ(json_read<ProjectionPolicy>(text), p);
  EXPECT_EQ(json_read<ProjectionPolicy>(R"(["Gated",[["did:dht:b","Gated"],{"rule":{"Public":null},"did":"did:dht:a"}]])"),
            (ProjectionPolicy{R::Gated, p.overrides}));
  EXPECT_EQ(json_read<ProjectionRule>(R"({"Gated":null})"), R::Gated);
}

TEST(ProjectionPolicy, RoundTripsKeepOrderRepeatsAndOddDids) {
  const ProjectionPolicy policies[] = {
      gated(),
      {R::Public, {{DID::from("did:dht:a"), R::Gated}, {DID::from("did:dht:a"), R::AuthorChoice}}},
      {R::AuthorChoice, {{DID::from("not a DID \"at all\""), R::Public}}},
  };
  for (const auto& p : policies) {
    for (auto form : {Form::Named, Form::Positional}) {
      EXPECT_EQ(record::from_msgpack<ProjectionPolicy>(record::to_msgpack(p, {form}).value()).value(), p);
    }
    EXPECT_EQ(json_read<ProjectionPolicy>(record::to_json_string(p).value()), p);
    std::optional<ProjectionPolicy> some = p;
    EXPECT_EQ(record::from_msgpack<std::optional<ProjectionPolicy>>(record::to_msgpack(some).value()).value(), some);
  }
  std::optional<ProjectionPolicy> none;
  EXPECT_EQ(to_hex(none), "c0");
  EXPECT_EQ(record::to_json_string(none).value(), "null");
  EXPECT_EQ(mp_read<std::optional<ProjectionPolicy>>("c0"), none);
  EXPECT_EQ(json_read<std::optional<ProjectionPolicy>>("null"), none);
}

TEST(ProjectionPolicy, OtherMessagePackFormsRead) {
  const ProjectionPolicy public_empty{R::Public, {}};
  EXPECT_EQ(mp_read<ProjectionPolicy>("920090"), public_empty);
  EXPECT_EQ(mp_read<ProjectionPolicy>("8200000190"), public_empty);
  EXPECT_EQ(mp_read<ProjectionPolicy>("82" + b("overrides") + "90" + b("default_rule") + "02"),
            (ProjectionPolicy{R::AuthorChoice, {}}));
  EXPECT_EQ(mp_read<ProjectionPolicy>("83" + s("default_rule") + s("Gated") + s("note") + "c3" + s("overrides") + "90"),
            gated());
  EXPECT_EQ(mp_read<ProjectionRule>("81" + s("Gated") + "c0"), R::Gated);
  EXPECT_EQ(mp_read<ProjectionRule>("02"), R::AuthorChoice);
  EXPECT_EQ(mp_read<ProjectionRule>(b("Public")), R::Public);
  EXPECT_EQ(mp_read<ProjectionOverride>("820101" + s("did") + b("did:dht:q")),
            (ProjectionOverride{DID::from("did:dht:q"), R::Gated}));
}

TEST(ProjectionPolicy, EqualityAndDebugText) {
  ProjectionOverride a{DID::from("did:dht:a"), R::Gated}, b2{DID::from("did:dht:b"), R::Public};
  EXPECT_NE((ProjectionPolicy{R::Public, {a, b2}}), (ProjectionPolicy{R::Public, {b2, a}}));
  EXPECT_NE((ProjectionPolicy{R::Public, {a}}), (ProjectionPolicy{R::Gated, {a}}));
  EXPECT_EQ((ProjectionPolicy{R::Public, {a, b2}}), (ProjectionPolicy{R::Public, {a, b2}}));
  EXPECT_EQ(debug_text(R::Gated), "Gated");
  EXPECT_EQ(debug_text(a), R"(ProjectionOverride { did: DID("did:dht:a"), rule: Gated })");
  EXPECT_EQ(debug_text(ProjectionPolicy{}), "ProjectionPolicy { default_rule: Public, overrides: [] }");
  EXPECT_EQ(debug_text(ProjectionPolicy{R::AuthorChoice, {a, b2}}),
            R"(ProjectionPolicy { default_rule: AuthorChoice, overrides: [ProjectionOverride { did: DID("did:dht:a"), )"
            R"(rule: Gated }, ProjectionOverride { did: DID("did:dht:b"), rule: Public }] })");
  EXPECT_EQ(debug_text(std::optional<ProjectionPolicy>(gated())),
            "Some(ProjectionPolicy { default_rule: Gated, overrides: [] })");
  EXPECT_EQ(debug_text(std::optional<ProjectionPolicy>()), "None");
  EXPECT_EQ(projection_rule_from_name("AuthorChoice"), R::AuthorChoice);
  EXPECT_FALSE(projection_rule_from_name("public"));
}

TEST(ProjectionPolicy, Refusals) {
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"unknown rule", mp_error<ProjectionRule>(s("Private")),
       "unknown variant `Private`, expected one of `Public`, `Gated`, `AuthorChoice`"},
      {"rule index 3", mp_error<ProjectionRule>("03"), "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"signed rule", mp_error<ProjectionRule>("d000"), "invalid type: integer `0`, expected variant identifier"},
      {"rule map with value 1", mp_error<ProjectionRule>("81" + s("Gated") + "01"), "wrong msgpack marker FixPos(1)"},
      {"override short", mp_error<ProjectionOverride>("91" + s("did:dht:a")),
       "invalid length 1, expected struct ProjectionOverride with 2 elements"},
      {"override empty", mp_error<ProjectionOverride>("90"),
       "invalid length 0, expected struct ProjectionOverride with 2 elements"},
      {"override long", mp_error<ProjectionOverride>("93" + s("d") + "0000"), "array had incorrect length, expected 2"},
      {"policy short", mp_error<ProjectionPolicy>("9100"),
       "invalid length 1, expected struct ProjectionPolicy with 2 elements"},
      {"policy empty", mp_error<ProjectionPolicy>("90"),
       "invalid length 0, expected struct ProjectionPolicy with 2 elements"},
      {"only default rule", mp_error<ProjectionPolicy>("81" + s("default_rule") + "00"), "missing field `overrides`"},
      {"empty map", mp_error<ProjectionPolicy>("80"), "missing field `default_rule`"},
      {"override without rule", mp_error<ProjectionOverride>("81" + s("did") + s("x")), "missing field `rule`"},
      {"override empty map", mp_error<ProjectionOverride>("80"), "missing field `did`"},
      {"did twice", mp_error<ProjectionOverride>("82" + s("did") + s("x") + "00" + s("y")), "duplicate field `did`"},
      {"rule twice", mp_error<ProjectionOverride>("82" + s("rule") + "00" + s("rule") + "00"), "duplicate field `rule`"},
      {"default_rule twice", mp_error<ProjectionPolicy>("8200000000"), "duplicate field `default_rule`"},
      {"overrides twice", mp_error<ProjectionPolicy>("82" + s("overrides") + "90" + s("overrides") + "90"),
       "duplicate field `overrides`"},
      {"nil override", mp_error<ProjectionPolicy>("920091c0"),
       "invalid type: unit value, expected struct ProjectionOverride"},
      {"nil overrides", mp_error<ProjectionPolicy>("9200c0"), "invalid type: unit value, expected a sequence"},
      {"string for a policy", mp_error<ProjectionPolicy>(s("Gated")),
       "invalid type: string \"Gated\", expected struct ProjectionPolicy"},
      {"bin for a policy", mp_error<ProjectionPolicy>("c4020090"),
       "invalid type: integer `0`, expected enum ProjectionRule"},
      {"json lower-case rule", json_error<ProjectionRule>(R"("public")"),
       "unknown variant `public`, expected one of `Public`, `Gated`, `AuthorChoice` at line 1 column 8"},
      {"json number rule", json_error<ProjectionRule>("1"), "expected value at line 1 column 1"},
      {"json rule object with more", json_error<ProjectionRule>(R"({"Gated":null,"x":1})"),
       "expected value at line 1 column 13"},
      {"json missing rule", json_error<ProjectionOverride>(R"({"did":"x"})"), "missing field `rule` at line 1 column 11"},
      {"json three-element policy", json_error<ProjectionPolicy>(R"(["Gated",[],1])"),
       "trailing characters at line 1 column 13"},
      {"json number did", json_error<ProjectionOverride>(R"([5,"Gated"])"),
       "invalid type: integer `5`, expected a string at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
