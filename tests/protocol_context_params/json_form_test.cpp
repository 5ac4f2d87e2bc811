#include <gtest/gtest.h>

#include "fixtures.h"
#include "jcs/jcs.h"

namespace {

using namespace context_params_test;

// "ok", or the error text without its position.
std::string error_of_json_form(std::string_view text) {
  auto r = from_json_text(text);
  if (r) return "ok";
  auto at = r.error().rfind(" at line ");
  return at == std::string::npos ? r.error() : r.error().substr(0, at);
}

constexpr std::string_view BARE_JSON =
    R"({"mode":"Encrypted","ceiling":[],"ceiling_policy":"Immutable","promotion_policy":"NoPromotion",)"
    R"("roles":[],"outlets":[],"ttl":null,"memory_scope":"Full","governance":"SingleAdmin","template_id":null,)"
    R"("economic_policy":null,"metadata_visibility":{"member_count":"PreJoin","context_age":"PreJoin",)"
    R"("creator_identity":"PreJoin","name":"PreJoin","description":"PreJoin","economic_policy":"PreJoin",)"
    R"("outlet_interface_count":"PreJoin","child_context_info":"PreJoin"},"projection_policy":null,)"
    R"("discoverable":false,"max_chain_depth":null,"max_nesting_depth":null,"session_cap":null,)"
    R"("counterparty_policy":"Redacted","participation_requirements":[],"capability_requirements":[],)"
    R"("incomplete_verification_policy":"Proceed","min_protocol_version":null,"migration_source":null,)"
    R"("consequence_rules":[],"consequence_config":{"allow_automatic_access_revocation":false},)"
    R"("sybil_policy":null})";

TEST(ContextParamsJson, WrittenFormsAndRoundTrip) {
  EXPECT_EQ(to_json_text(bare()).value(), BARE_JSON);
  EXPECT_EQ(from_json_text(BARE_JSON).value(), bare());

  auto canonical = to_canonical_json(bare()).value();
  const std::string text(canonical.begin(), canonical.end());
  EXPECT_EQ(text.substr(0, 60), R"({"capability_requirements":[],"ceiling":[],"ceiling_policy":)");
  EXPECT_EQ(text.substr(text.size() - 30), R"("template_id":null,"ttl":null})");

  const ContextParams p = full();
  const std::string written = to_json_text(p).value();
  EXPECT_EQ(from_json_text(written).value(), p);
  EXPECT_NE(written.find(R"("ttl":{"secs":3600,"nanos":5})"), std::string::npos);
  EXPECT_NE(written.find(R"("min_protocol_version":[1,2])"), std::string::npos);
  EXPECT_NE(written.find(R"("template_id":"qor:template/paid-service")"), std::string::npos);
  // Canonical JSON of an equal record read back is byte for byte the same.
  EXPECT_EQ(to_canonical_json(from_json_text(written).value()).value(), to_canonical_json(p).value());
}

TEST(ContextParamsJson, LeftOutFieldsTakeTheirDefaults) {
  EXPECT_EQ(from_json_text(json_with("")).value(), bare());
  // The array form may stop after the tenth value.
  EXPECT_EQ(
      from_json_text(
          R"(["Encrypted",[],"Immutable","NoPromotion",[],[],null,"Full","SingleAdmin",null])")
          .value(),
      bare());
  auto p = from_json_text(json_with(R"("consequence_config":[true],"discoverable":true)")).value();
  EXPECT_TRUE(p.consequence_config.allow_automatic_access_revocation);
  EXPECT_TRUE(p.discoverable);
  for (std::string_view empty : {R"("consequence_config":{})", R"("consequence_config":[])"}) {
    EXPECT_EQ(from_json_text(json_with(empty)).value(), bare()) << empty;
  }
  p = from_json_text(json_with(R"("ttl":{"secs":5,"nanos":1500000000})")).value();
  EXPECT_EQ(p.ttl, (Duration{6, 500'000'000}));
  p = from_json_text(json_with(R"("ttl":[5,0],"max_chain_depth":255,"session_cap":4294967295)")).value();
  EXPECT_EQ(p.ttl, (Duration{5, 0}));
  EXPECT_EQ(p.max_chain_depth, 255);
  EXPECT_EQ(p.session_cap, 4294967295u);
}

TEST(ContextParamsJson, Refusals) {
  const std::string ten = R"("Encrypted",[],"Immutable","NoPromotion",[],[],null,"Full","SingleAdmin",null)";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{}", "missing field `mode`"},
      {R"({"mode":"Encrypted","ceiling_policy":"Immutable","promotion_policy":"NoPromotion","roles":[],)"
       R"("outlets":[],"memory_scope":"Full"})",
       "missing field `ceiling`"},
      {R"({"mode":"Encrypted","mode":"Encrypted"})", "duplicate field `mode`"},
      {json_with(R"("ttl":null,"ttl":null)"), "duplicate field `ttl`"},
      // Keys match exactly; others are skipped, but must be well-formed.
      {R"({"Mode":"Encrypted","mode ":1,"x":{"a":[[[[{"b":null}]]]]}})", "missing field `mode`"},
      {json_with(R"("x":[1,})"), "expected value"},
      {json_with(R"("discoverable":null)"), "invalid type: unit value, expected a boolean"},
      {R"({"mode":"Encrypted","ceiling":[],"ceiling_policy":"Immutable","promotion_policy":"NoPromotion",)"
       R"("roles":[],"outlets":null})",
       "invalid type: unit value, expected a sequence"},
      {json_with(R"("max_chain_depth":256)"), "invalid value: integer `256`, expected u8"},
      {json_with(R"("max_chain_depth":-1)"), "invalid value: integer `-1`, expected u8"},
      {json_with(R"("max_chain_depth":1.0)"), "invalid type: floating point `1.0`, expected u8"},
      {json_with(R"("max_chain_depth":1e2)"), "invalid type: floating point `100.0`, expected u8"},
      {json_with(R"("session_cap":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {json_with(R"("min_protocol_version":[1])"), "invalid length 1, expected a tuple of size 2"},
      {json_with(R"("min_protocol_version":[1,2,3])"), "trailing characters"},
      {json_with(R"("ttl":{"secs":5})"), "missing field `nanos`"},
      {json_with(R"("ttl":{"secs":5,"nanos":0,"x":1})"), "unknown field `x`, expected `secs` or `nanos`"},
      {json_with(R"("ttl":[5])"), "invalid length 1, expected struct Duration with 2 elements"},
      {json_with(R"("ttl":{"secs":18446744073709551615,"nanos":1000000000})"), "overflow deserializing Duration"},
      {json_with(R"("consequence_config":[true,false])"), "trailing characters"},
      {json_with(R"("consequence_config":{"allow_automatic_access_revocation":true,)"
                 R"("allow_automatic_access_revocation":true})"),
       "duplicate field `allow_automatic_access_revocation`"},
      {"[]", "invalid length 0, expected struct ContextParams with 26 elements"},
      {R"(["Encrypted",[],"Immutable","NoPromotion",[],[],null,"Full","SingleAdmin"])",
       "invalid length 9, expected struct ContextParams with 26 elements"},
      {R"(["Encrypted",[],"Immutable","NoPromotion",[],[],"Full","SingleAdmin",null])",
       "invalid type: string \"Full\", expected struct Duration"},
      {"null", "invalid type: null, expected struct ContextParams"},
      {"", "EOF while parsing a value"},
      {json_with("") + " \n\t ", "ok"},
      {json_with("") + " {}", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of_json_form(c.text), c.error) << c.text;

  // 26 values read; a 27th is refused, and so is a comma before the bracket.
  const std::string all = "[" + ten +
                          R"(,null,["PreJoin","PreJoin","PreJoin","PreJoin","PreJoin","PreJoin","PreJoin","PreJoin"],)"
                          R"(null,false,null,null,null,"Redacted",[],[],"Proceed",null,null,[],[],null)";
  EXPECT_EQ(error_of_json_form(all + "]"), "ok") << all;
  EXPECT_EQ(error_of_json_form(all + ",null]"), "trailing characters");
  EXPECT_EQ(error_of_json_form(all + ",]"), "trailing comma");
}

}  // namespace
