// Context mode, memory scope, template ids, ceiling and promotion policies:
// the enumerations without data and every form their readers take.
#include <gtest/gtest.h>

#include "helpers.h"
#include "jcs/jcs.h"
#include "protocol/params/ceiling_policy.h"
#include "protocol/params/context_mode.h"
#include "protocol/params/template_id.h"

namespace {

using namespace qor::protocol::context::params;
using namespace params_test;
using record::Form;

struct Case {
  const char* what;
  std::string got;
  std::string want;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

template <class E>
void expect_round_trips(E v, std::string_view text) {
  for (auto form : {Form::Named, Form::Positional}) {
    EXPECT_EQ(to_hex(v, form), s(text)) << text;
    EXPECT_EQ(mp_read<E>(s(text)), v) << text;
  }
  EXPECT_EQ(record::to_json_string(v).value(), "\"" + std::string(text) + "\"");
  EXPECT_EQ(jcs::to_string(v).value(), "\"" + std::string(text) + "\"");
  EXPECT_EQ(json_read<E>("\"" + std::string(text) + "\""), v);
  EXPECT_EQ(json_read<E>("{\"" + std::string(text) + "\":null}"), v);
}

TEST(UnitEnums, EveryVariantWritesItsTextAndReadsBack) {
  expect_round_trips(ContextMode::Encrypted, "Encrypted");
  expect_round_trips(ContextMode::Broadcast, "Broadcast");
  expect_round_trips(MemoryScope::Ephemeral, "Ephemeral");
  expect_round_trips(MemoryScope::Summary, "Summary");
  expect_round_trips(MemoryScope::Full, "Full");
  expect_round_trips(CeilingPolicy::Immutable, "Immutable");
  expect_round_trips(CeilingPolicy::Governed, "Governed");
  expect_round_trips(PromotionPolicy::NoPromotion, "NoPromotion");
  expect_round_trips(PromotionPolicy::Promotable, "Promotable");
  const std::pair<TemplateId, const char*> templates[] = {
      {TemplateId::BilateralEphemeral, "BilateralEphemeral"},
      {TemplateId::BilateralPersistent, "BilateralPersistent"},
      {TemplateId::Coordination, "Coordination"},
      {TemplateId::GroupDiscussion, "GroupDiscussion"},
      {TemplateId::PublicBroadcast, "PublicBroadcast"},
      {TemplateId::GatedBroadcast, "GatedBroadcast"},
      {TemplateId::OutletInterfaceTemplate, "qor:template/outlet-interface"},
      {TemplateId::PaidService, "qor:template/paid-service"},
      {TemplateId::PaidBroadcast, "qor:template/paid-broadcast"},
      {TemplateId::HandleRegistry, "qor:template/handle-registry"},
  };
  for (std::size_t i = 0; i < std::size(templates); ++i) {
    auto [id, text] = templates[i];
    expect_round_trips(id, text);
    EXPECT_EQ(to_name(id), text);
    EXPECT_EQ(template_id_from_name(text), id);
    // The position reads as the variant too.
    EXPECT_EQ(mp_read<TemplateId>(util::hex_encode(util::Bytes{static_cast<std::uint8_t>(i)})), id);
  }
}

TEST(UnitEnums, ByteExactForms) {
  EXPECT_EQ(to_hex(ContextMode::Broadcast), "a9" + util::hex_encode(util::Bytes{'B', 'r', 'o', 'a', 'd', 'c', 'a', 's', 't'}));
  EXPECT_EQ(to_hex(CeilingPolicy::Governed), "a8476f7665726e6564");
  EXPECT_EQ(to_hex(PromotionPolicy::NoPromotion, Form::Positional).substr(0, 2), "ab");
  EXPECT_EQ(to_hex(TemplateId::PaidService).substr(0, 2), "b9");  // 25 bytes, still a fixstr
  auto tree = record::to_json_value(TemplateId::OutletInterfaceTemplate).value();
  EXPECT_TRUE(tree.is_string());
  EXPECT_EQ(tree.get<std::string>(), "qor:template/outlet-interface");
}

TEST(UnitEnums, TemplateIdOlderIdentifierReadsAndIsWrittenAsTheCurrentOne) {
  for (const auto& hex : {s("qor:template/discovery-context"), b("qor:template/discovery-context"),
                          "81" + s("qor:template/discovery-context") + "c0"}) {
    auto id = mp_read<TemplateId>(hex);
    EXPECT_EQ(id, TemplateId::HandleRegistry);
    EXPECT_EQ(to_hex(id), s("qor:template/handle-registry"));
  }
  EXPECT_EQ(json_read<TemplateId>(R"("qor:template/discovery-context")"), TemplateId::HandleRegistry);
  EXPECT_EQ(template_id_from_name("qor:template/discovery-context"), TemplateId::HandleRegistry);
}

TEST(UnitEnums, DiagnosticTextIsTheVariantName) {
  EXPECT_EQ(debug_text(TemplateId::OutletInterfaceTemplate), "OutletInterfaceTemplate");
  EXPECT_EQ(debug_text(TemplateId::HandleRegistry), "HandleRegistry");
  EXPECT_EQ(debug_text(TemplateId::Coordination), "Coordination");
  EXPECT_EQ(debug_text(ContextMode::Broadcast), "Broadcast");
  EXPECT_EQ(debug_text(MemoryScope::Summary), "Summary");
  EXPECT_EQ(debug_text(CeilingPolicy::Governed), "Governed");
  EXPECT_EQ(debug_text(PromotionPolicy::NoPromotion), "NoPromotion");
  // The variant names of the identifier templates are no input anywhere.
  EXPECT_FALSE(template_id_from_name("OutletInterfaceTemplate"));
  EXPECT_FALSE(template_id_from_name("HandleRegistry"));
  EXPECT_EQ(context_mode_from_name("Broadcast"), ContextMode::Broadcast);
  EXPECT_FALSE(context_mode_from_name("broadcast"));
  EXPECT_EQ(memory_scope_from_name("Full"), MemoryScope::Full);
  EXPECT_FALSE(memory_scope_from_name("Full "));
  EXPECT_EQ(ceiling_policy_from_name("Governed"), CeilingPolicy::Governed);
  EXPECT_FALSE(promotion_policy_from_name("promotable"));
  EXPECT_EQ(enum_from_index<MemoryScope>(2), MemoryScope::Full);
  EXPECT_FALSE(enum_from_index<MemoryScope>(3));
}

TEST(UnitEnums, OtherMessagePackFormsRead) {
  EXPECT_EQ(mp_read<ContextMode>("01"), ContextMode::Broadcast);
  EXPECT_EQ(mp_read<TemplateId>("09"), TemplateId::HandleRegistry);
  EXPECT_EQ(mp_read<CeilingPolicy>("cf0000000000000001"), CeilingPolicy::Governed);
  EXPECT_EQ(mp_read<PromotionPolicy>("cf0000000000000001"), PromotionPolicy::Promotable);
  EXPECT_EQ(mp_read<MemoryScope>("81" + s("Full") + "c0"), MemoryScope::Full);
  EXPECT_EQ(mp_read<MemoryScope>("8102c0"), MemoryScope::Full);
  EXPECT_EQ(mp_read<PromotionPolicy>("81" + s("Promotable") + "c0"), PromotionPolicy::Promotable);
  EXPECT_EQ(mp_read<MemoryScope>(b("Summary")), MemoryScope::Summary);
  EXPECT_EQ(mp_read<CeilingPolicy>(b("Immutable")), CeilingPolicy::Immutable);
  EXPECT_EQ(mp_read<MemoryScope>("81" + b("Ephemeral") + "c0"), MemoryScope::Ephemeral);
}

const std::string TEMPLATE_LIST =
    "one of `BilateralEphemeral`, `BilateralPersistent`, `Coordination`, `GroupDiscussion`, `PublicBroadcast`, "
    "`GatedBroadcast`, `qor:template/outlet-interface`, `qor:template/paid-service`, "
    "`qor:template/paid-broadcast`, `qor:template/discovery-context`, `qor:template/handle-registry`";

TEST(UnitEnums, MessagePackRefusals) {
  check({
      {"variant name of an identifier template", mp_error<TemplateId>(s("OutletInterfaceTemplate")),
       "unknown variant `OutletInterfaceTemplate`, expected " + TEMPLATE_LIST},
      {"variant name of the registry", mp_error<TemplateId>(s("HandleRegistry")),
       "unknown variant `HandleRegistry`, expected " + TEMPLATE_LIST},
      {"lower case", mp_error<ContextMode>(s("encrypted")),
       "unknown variant `encrypted`, expected `Encrypted` or `Broadcast`"},
      {"trailing space", mp_error<MemoryScope>(s("Full ")),
       "unknown variant `Full `, expected one of `Ephemeral`, `Summary`, `Full`"},
      {"snake case ceiling", mp_error<CeilingPolicy>(s("immutable")),
       "unknown variant `immutable`, expected `Immutable` or `Governed`"},
      {"snake case promotion", mp_error<PromotionPolicy>(s("no_promotion")),
       "unknown variant `no_promotion`, expected `NoPromotion` or `Promotable`"},
      {"bin name not UTF-8", mp_error<CeilingPolicy>("c403476fff"),
       "unknown variant `Go\xEF\xBF\xBD`, expected `Immutable` or `Governed`"},
      {"str name not UTF-8", mp_error<CeilingPolicy>("a3476fff"),
       "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"position beyond ContextMode", mp_error<ContextMode>("02"),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"position beyond MemoryScope", mp_error<MemoryScope>("03"),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"position beyond TemplateId", mp_error<TemplateId>("0a"),
       "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {"position beyond CeilingPolicy", mp_error<CeilingPolicy>("02"),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"negative integer", mp_error<ContextMode>("ff"), "invalid type: integer `-1`, expected variant identifier"},
      {"1 in int 8", mp_error<ContextMode>("d001"), "invalid type: integer `1`, expected variant identifier"},
      {"0 in int 8", mp_error<PromotionPolicy>("d000"), "invalid type: integer `0`, expected variant identifier"},
      {"boolean", mp_error<CeilingPolicy>("c3"), "invalid type: boolean `true`, expected variant identifier"},
      {"nil", mp_error<MemoryScope>("c0"), "invalid type: unit value, expected variant identifier"},
      {"array", mp_error<MemoryScope>("9100"), "invalid type: sequence, expected variant identifier"},
      {"one-entry map with value 0", mp_error<MemoryScope>("81" + s("Full") + "00"), "wrong msgpack marker FixPos(0)"},
      {"one-entry map with true", mp_error<PromotionPolicy>("81" + s("Promotable") + "c3"),
       "wrong msgpack marker True"},
      {"empty map", mp_error<MemoryScope>("80"), "array had incorrect length, expected 0"},
      {"two-entry map", mp_error<CeilingPolicy>("82" + s("Immutable") + "c0" + s("Governed") + "c0"),
       "array had incorrect length, expected 2"},
      {"truncated", mp_error<TemplateId>("a5476174"), "IO error while reading data: failed to fill whole buffer"},
  });
}

TEST(UnitEnums, JsonRefusals) {
  check({
      {"object with value 1", json_error<ContextMode>(R"({"Encrypted":1})"),
       "invalid type: integer `1`, expected unit at line 1 column 14"},
      {"object with value 0", json_error<CeilingPolicy>(R"({"Immutable":0})"),
       "invalid type: integer `0`, expected unit at line 1 column 14"},
      {"number", json_error<ContextMode>("0"), "expected value at line 1 column 1"},
      {"null", json_error<CeilingPolicy>("null"), "expected value at line 1 column 1"},
      {"array", json_error<TemplateId>(R"(["Coordination"])"), "expected value at line 1 column 1"},
      {"second member", json_error<MemoryScope>(R"({"Full":null,"Summary":null})"),
       "expected value at line 1 column 12"},
      {"unknown name", json_error<PromotionPolicy>(R"("promotable")"),
       "unknown variant `promotable`, expected `NoPromotion` or `Promotable` at line 1 column 12"},
      {"template variant name", json_error<TemplateId>(R"("PaidService")"),
       "unknown variant `PaidService`, expected " + TEMPLATE_LIST + " at line 1 column 13"},
  });
}

// A record whose first field is one of these enumerations, handed over as a
// bin: the bytes stand for array elements and no byte names a variant.
struct Pair {
  CeilingPolicy ceiling = CeilingPolicy::Immutable;
  PromotionPolicy promotion = PromotionPolicy::NoPromotion;
  static constexpr std::string_view record_name = "Pair";
  static constexpr auto fields() {
    return std::tuple{record::field("ceiling", &Pair::ceiling), record::field("promotion", &Pair::promotion)};
  }
};
struct ModeFirst {
  ContextMode mode = ContextMode::Encrypted;
  static constexpr std::string_view record_name = "ModeFirst";
  static constexpr auto fields() { return std::tuple{record::field("mode", &ModeFirst::mode)}; }
};
struct TemplateFirst {
  std::optional<TemplateId> template_id;
  static constexpr std::string_view record_name = "TemplateFirst";
  static constexpr auto fields() { return std::tuple{record::field("template_id", &TemplateFirst::template_id)}; }
};

TEST(UnitEnums, ByteOfABinIsNoVariant) {
  check({
      {"ceiling", mp_error<Pair>("c4020700"), "invalid type: integer `7`, expected enum CeilingPolicy"},
      {"index-sized byte", mp_error<Pair>("c4020100"), "invalid type: integer `1`, expected enum CeilingPolicy"},
      {"mode", mp_error<ModeFirst>("c40100"), "invalid type: integer `0`, expected enum ContextMode"},
      // A byte is a present value, even the one that looks like nil.
      {"template", mp_error<TemplateFirst>("c40101"), "invalid type: integer `1`, expected enum TemplateId"},
      {"template from C0", mp_error<TemplateFirst>("c401c0"), "invalid type: integer `192`, expected enum TemplateId"},
      {"empty bin", mp_error<ModeFirst>("c400"), "invalid length 0, expected struct ModeFirst with 1 element"},
  });
}

}  // namespace
