#include "protocol/consequence/rule.h"
#include "protocol/consequence/rules_json.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"

namespace qor::protocol::trust::consequence {
namespace {

namespace caps = context::roles::capability;

util::Bytes mp(const std::function<void(msgpack::Writer&)>& f) {
  msgpack::Writer w;
  f(w);
  return w.take();
}
std::string hex_of(std::string_view s) { return util::hex_encode(util::Bytes(s.begin(), s.end())); }

ConsequenceRule warning_rule(ConsequenceAction action = action::AssignRole{"r"}) {
  return ConsequenceRule{trigger::WarningCount{}, std::move(action), 3, {3600, 0}};
}

std::vector<ConsequenceRule> every_kind() {
  return {
      warning_rule(),
      {trigger::MessageVelocity{}, action::Enforcement{{severity::SuspendAccess{}}}, 10, {60, 5}},
      {trigger::OutletRateExceeded{},
       action::Enforcement{{severity::SuspendCapability{{caps::MessagesRead{}, caps::OutletQuery{{"q"}},
                                                         caps::Custom{{"x"}}}}}},
       1, {1, 0}},
      {trigger::Custom{{"spam"}}, action::Enforcement{{severity::RevokeAccess{"did:x:a", AccessScope::Write}}}, 2, {0, 0}},
      {trigger::WarningCount{}, action::Enforcement{{severity::RemoveMember{"did:x:b", std::nullopt}}}, 4, {9, 0}},
      {trigger::WarningCount{}, action::Enforcement{{severity::RemoveMember{"did:x:b", ""}}}, 4, {9, 0}},
  };
}

TEST(ConsequenceRuleMsgpack, WrittenBytes) {
  const auto rule = warning_rule();
  const std::string action = "81" + ("aa" + hex_of("AssignRole"));
  EXPECT_EQ(util::hex_encode(record::to_msgpack(rule, {record::Form::Positional}).value()),
            "94ac" + hex_of("WarningCount") + action + "91a172" + "03" + "92cd0e1000");
  EXPECT_EQ(util::hex_encode(record::to_msgpack(rule).value()),
            "84a7" + hex_of("trigger") + "ac" + hex_of("WarningCount") + "a6" + hex_of("action") + action + "81a7" +
                hex_of("to_role") + "a172" + "a9" + hex_of("threshold") + "03" + "a6" + hex_of("window") + "82a4" +
                hex_of("secs") + "cd0e10a5" + hex_of("nanos") + "00");
  auto severity_hex = [](EnforcementSeverity s, record::Form form) {
    return util::hex_encode(record::to_msgpack(s, {form}).value());
  };
  EXPECT_EQ(severity_hex(severity::SuspendAccess{}, record::Form::Named), "ad" + hex_of("SuspendAccess"));
  EXPECT_EQ(severity_hex(severity::RemoveMember{"d", {}}, record::Form::Positional),
            "81ac" + hex_of("RemoveMember") + "92a164c0");
  EXPECT_EQ(severity_hex(severity::SuspendCapability{{caps::MessagesRead{}, caps::OutletQuery{{"q"}}}},
                         record::Form::Named),
            "81b1" + hex_of("SuspendCapability") + "81ac" + hex_of("capabilities") + "92ac" + hex_of("MessagesRead") +
                "81ab" + hex_of("OutletQuery") + "a171");
  for (auto form : {record::Form::Named, record::Form::Positional})
    for (const auto& r : every_kind())
      EXPECT_EQ(record::from_msgpack<ConsequenceRule>(record::to_msgpack(r, {form}).value()).value(), r);
}

TEST(ConsequenceRuleMsgpack, ReadingRules) {
  auto rule_with = [](std::function<void(msgpack::Writer&)> trigger, std::function<void(msgpack::Writer&)> threshold,
                      std::function<void(msgpack::Writer&)> window) {
    return mp([&](msgpack::Writer& w) {
      w.array_header(4);
      trigger(w);
      w.map_header(1), w.str("AssignRole"), w.array_header(1), w.str("r");
      threshold(w);
      window(w);
    });
  };
  auto three = [](msgpack::Writer& w) { w.uint(3); };
  auto hour = [](msgpack::Writer& w) { w.array_header(2), w.uint(3600), w.uint(0); };
  auto warning = [](msgpack::Writer& w) { w.str("WarningCount"); };
  struct Case {
    const char* name;
    util::Bytes bytes;
    std::string error;  // empty: reads as the warning rule (or as noted)
  } cases[] = {
      {"index trigger", rule_with([](auto& w) { w.uint(2); }, three, hour), ""},
      {"unit trigger in a map", rule_with([](auto& w) { w.map_header(1), w.str("WarningCount"), w.nil(); }, three, hour), ""},
      {"unit trigger with a value", rule_with([](auto& w) { w.map_header(1), w.str("WarningCount"), w.uint(0); }, three, hour),
       "wrong msgpack marker FixPos(0)"},
      {"bare Custom", rule_with([](auto& w) { w.str("Custom"); }, three, hour),
       "invalid type: unit variant, expected newtype variant"},
      {"other case", rule_with([](auto& w) { w.str("warningCount"); }, three, hour),
       "unknown variant `warningCount`, expected one of `MessageVelocity`, `OutletRateExceeded`, `WarningCount`, "
       "`Custom`"},
      {"index 4", rule_with([](auto& w) { w.uint(4); }, three, hour),
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"int8 threshold", rule_with(warning, [](auto& w) { w.sint(3); }, hour), ""},
      {"negative threshold", rule_with(warning, [](auto& w) { w.sint(-1); }, hour),
       "invalid value: integer `-1`, expected u64"},
      {"window with a third key", rule_with(warning, three, [](auto& w) {
         w.map_header(3), w.str("secs"), w.uint(3600), w.str("nanos"), w.uint(0), w.str("x"), w.uint(0);
       }),
       "unknown field `x`, expected `secs` or `nanos`"},
      {"window with a position key", rule_with(warning, three, [](auto& w) {
         w.map_header(2), w.uint(0), w.uint(3600), w.str("nanos"), w.uint(0);
       }),
       "invalid type: integer `0`, expected `secs` or `nanos`"},
      {"window nanos carry", rule_with(warning, three, [](auto& w) { w.array_header(2), w.uint(3599), w.uint(1'000'000'000); }),
       ""},
  };
  for (const auto& c : cases) {
    auto r = record::from_msgpack<ConsequenceRule>(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(*r, warning_rule()) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
  }
  auto custom = record::from_msgpack<ConsequenceRule>(
      rule_with([](auto& w) { w.map_header(1), w.str("Custom"), w.str("spam"); }, three, hour));
  EXPECT_EQ(std::get<trigger::Custom>(custom->trigger).value, "spam");

  // Rule maps: positions as keys, extra keys skipped, missing and duplicate fields.
  auto named = [](std::vector<std::pair<msgpack::Value, std::function<void(msgpack::Writer&)>>> entries) {
    return mp([&](msgpack::Writer& w) {
      w.map_header(entries.size());
      for (auto& [k, v] : entries) msgpack::write_value(w, k), v(w);
    });
  };
  auto action = [](msgpack::Writer& w) { w.map_header(1), w.uint(1), w.map_header(1), w.uint(0), w.str("r"); };
  msgpack::Value k0{std::uint64_t{0}}, k1{std::uint64_t{1}}, k2{std::uint64_t{2}}, k3{std::uint64_t{3}},
      k9{std::string("extra")};
  EXPECT_EQ(record::from_msgpack<ConsequenceRule>(named({{k3, hour}, {k0, warning}, {k9, three}, {k1, action}, {k2, three}}))
                .value(),
            warning_rule());
  EXPECT_EQ(record::from_msgpack<ConsequenceRule>(named({{k0, warning}, {k1, action}, {k2, three}})).error().message,
            "missing field `window`");
  EXPECT_EQ(record::from_msgpack<ConsequenceRule>(named({{k2, three}, {k2, three}})).error().message,
            "duplicate field `threshold`");
  auto short_rule = mp([&](msgpack::Writer& w) { w.array_header(3), warning(w), action(w), three(w); });
  EXPECT_EQ(record::from_msgpack<ConsequenceRule>(short_rule).error().message,
            "invalid length 3, expected struct ConsequenceRule with 4 elements");
  auto long_rule = mp([&](msgpack::Writer& w) { w.array_header(5), warning(w), action(w), three(w), hour(w), w.nil(); });
  EXPECT_EQ(record::from_msgpack<ConsequenceRule>(long_rule).error().message, "array had incorrect length, expected 4");
}

TEST(EnforcementSeverityMsgpack, AcceptedAndRefusedShapes) {
  auto read = [](util::Bytes b) { return record::from_msgpack<EnforcementSeverity>(b); };
  EXPECT_EQ(read(mp([](auto& w) { w.uint(1); })).value(), EnforcementSeverity(severity::SuspendAccess{}));
  EXPECT_EQ(read(mp([](auto& w) { w.map_header(1), w.uint(1), w.nil(); })).value(),
            EnforcementSeverity(severity::SuspendAccess{}));
  EXPECT_FALSE(read(mp([](auto& w) { w.map_header(1), w.str("SuspendAccess"), w.uint(0); })));
  EXPECT_FALSE(read(mp([](auto& w) { w.str("RevokeAccess"); })));
  EXPECT_FALSE(read(mp([](auto& w) { w.uint(0); })));
  EXPECT_FALSE(read(mp([](auto& w) { w.str("suspendaccess"); })));
  EXPECT_EQ(read(mp([](auto& w) {
              w.map_header(1), w.str("RevokeAccess"), w.map_header(3), w.uint(0), w.str("d"), w.uint(1), w.str("Both"),
                  w.uint(2), w.str("skipped");
            })).value(),
            EnforcementSeverity(severity::RevokeAccess{"d", AccessScope::Both}));
  EXPECT_EQ(read(mp([](auto& w) { w.map_header(1), w.str("RemoveMember"), w.map_header(1), w.str("did"), w.str("d"); }))
                .value(),
            EnforcementSeverity(severity::RemoveMember{"d", std::nullopt}));
  EXPECT_EQ(read(mp([](auto& w) { w.map_header(1), w.str("RemoveMember"), w.array_header(1), w.str("d"); })).error().message,
            "invalid length 1, expected struct variant EnforcementSeverity::RemoveMember with 2 elements");
  EXPECT_EQ(read(mp([](auto& w) { w.map_header(1), w.str("RevokeAccess"), w.map_header(1), w.str("did"), w.str("d"); }))
                .error()
                .message,
            "missing field `access`");
  EXPECT_EQ(read(mp([](auto& w) { w.map_header(2), w.str("SuspendAccess"), w.nil(), w.str("SuspendAccess"), w.nil(); }))
                .error()
                .message,
            "array had incorrect length, expected 2");
}

TEST(ConsequenceActionMsgpack, AcceptedAndRefusedShapes) {
  const ConsequenceAction role = action::AssignRole{"mod"};
  EXPECT_EQ(util::hex_encode(record::to_msgpack(role).value()),
            "81aa" + hex_of("AssignRole") + "81a7" + hex_of("to_role") + "a3" + hex_of("mod"));
  EXPECT_EQ(util::hex_encode(record::to_msgpack(role, {record::Form::Positional}).value()),
            "81aa" + hex_of("AssignRole") + "91a3" + hex_of("mod"));
  auto assign = [](std::function<void(msgpack::Writer&)> body) {
    return mp([&](msgpack::Writer& w) { w.map_header(1), w.str("AssignRole"), body(w); });
  };
  struct Case {
    const char* name;
    util::Bytes bytes;
    std::string error;  // empty: reads as AssignRole "mod"
  } cases[] = {
      {"indices as keys", mp([](auto& w) { w.map_header(1), w.uint(1), w.map_header(1), w.uint(0), w.str("mod"); }), ""},
      {"bin names", mp([](auto& w) {
         w.map_header(1), w.bin(util::Bytes{'A', 's', 's', 'i', 'g', 'n', 'R', 'o', 'l', 'e'}), w.array_header(1),
             w.bin(util::Bytes{'m', 'o', 'd'});
       }),
       ""},
      {"extra named entry", assign([](auto& w) { w.map_header(2), w.str("x"), w.array_header(0), w.str("to_role"), w.str("mod"); }), ""},
      {"extra positional entry", assign([](auto& w) { w.map_header(2), w.uint(1), w.nil(), w.uint(0), w.str("mod"); }), ""},
      {"no entries", assign([](auto& w) { w.map_header(0); }), "missing field `to_role`"},
      {"role twice", assign([](auto& w) { w.map_header(2), w.str("to_role"), w.str("mod"), w.uint(0), w.str("mod"); }),
       "duplicate field `to_role`"},
      {"signed key", assign([](auto& w) { w.map_header(1), w.sint(-1), w.str("mod"); }), "*"},
      {"two elements", assign([](auto& w) { w.array_header(2), w.str("mod"), w.str("mod"); }),
       "array had incorrect length, expected 1"},
      {"empty array", assign([](auto& w) { w.array_header(0); }),
       "invalid length 0, expected struct variant ConsequenceAction::AssignRole with 1 element"},
      {"empty bin", assign([](auto& w) { w.bin(util::Bytes{}); }),
       "invalid length 0, expected struct variant ConsequenceAction::AssignRole with 1 element"},
      {"bin record", assign([](auto& w) { w.bin(util::Bytes{'m'}); }), "*"},
      {"string record", assign([](auto& w) { w.str("mod"); }), "*"},
      {"bare name", mp([](auto& w) { w.str("AssignRole"); }), "invalid type: unit variant, expected struct variant"},
      {"bare enforcement", mp([](auto& w) { w.str("Enforcement"); }), "*"},
      {"two entries", mp([](auto& w) { w.map_header(2), w.str("Enforcement"), w.str("SuspendAccess"), w.str("AssignRole"), w.array_header(1), w.str("mod"); }),
       "array had incorrect length, expected 2"},
      {"unknown name", mp([](auto& w) { w.map_header(1), w.str("Enforce"), w.str("SuspendAccess"); }),
       "unknown variant `Enforce`, expected `Enforcement` or `AssignRole`"},
      {"index 2", mp([](auto& w) { w.map_header(1), w.uint(2), w.str("SuspendAccess"); }),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
  };
  for (const auto& c : cases) {
    auto r = record::from_msgpack<ConsequenceAction>(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(*r, role) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      if (c.error != "*") {
        EXPECT_EQ(r.error().message, c.error) << c.name;
      }
    }
  }
  // Role names are not bounded when read.
  const ConsequenceAction long_role = action::AssignRole{std::string(65, 'r')};
  EXPECT_EQ(record::from_msgpack<ConsequenceAction>(record::to_msgpack(long_role).value()).value(), long_role);
}

TEST(ConsequenceJson, PlainFormRoundTripsEveryKind) {
  const auto rules = every_kind();
  const auto text = rules_to_json(rules).value();
  auto back = rules_from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, rules);
  EXPECT_TRUE(text.starts_with(
      R"([{"trigger":"WarningCount","action":{"AssignRole":{"to_role":"r"}},"threshold":3,"window":{"secs":3600,"nanos":0}},)"
      R"({"trigger":"MessageVelocity","action":{"Enforcement":"SuspendAccess"},)"))
      << text;
  EXPECT_NE(text.find(R"({"SuspendCapability":{"capabilities":["MessagesRead",{"OutletQuery":"q"},{"Custom":"x"}]}})"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"RevokeAccess":{"did":"did:x:a","access":"Write"}})"), std::string::npos);
  EXPECT_NE(text.find(R"({"RemoveMember":{"did":"did:x:b","reason":null}})"), std::string::npos);
  EXPECT_NE(text.find(R"({"trigger":{"Custom":"spam"})"), std::string::npos);
}

TEST(ConsequenceJson, ReadingRules) {
  const std::string action = R"({"AssignRole":{"to_role":"r"}})";
  auto rule = [&](std::string trigger, std::string act, std::string threshold, std::string window) {
    return "[{\"trigger\":" + trigger + ",\"action\":" + act + ",\"threshold\":" + threshold + ",\"window\":" + window +
           "}]";
  };
  const std::string hour = R"({"secs":3600,"nanos":0})";
  struct Case {
    std::string text, error;  // empty: the warning rule
  } cases[] = {
      {rule(R"("WarningCount")", R"({"AssignRole":["r"]})", "3", R"([3600,0])"), ""},
      {R"([["WarningCount",{"AssignRole":{"to_role":"r"}},3,{"secs":3600,"nanos":0}]])", ""},
      {R"([{"extra":[1,{"a":2}],"trigger":"WarningCount","action":{"AssignRole":{"to_role":"r"}},"threshold":3,"window":{"secs":3599,"nanos":1000000000}}])",
       ""},
      {R"([["WarningCount",{"AssignRole":{"to_role":"r"}},3]])",
       "invalid length 3, expected struct ConsequenceRule with 4 elements"},
      {R"([["WarningCount",{"AssignRole":{"to_role":"r"}},3,[3600,0],1]])", "trailing characters"},
      {rule(R"("WarningCount")", R"({"AssignRole":[]})", "3", hour),
       "invalid length 0, expected struct variant ConsequenceAction::AssignRole with 1 element"},
      {rule(R"("WarningCount")", action, "3", R"({"secs":1,"nanos":0,"x":1})"),
       "unknown field `x`, expected `secs` or `nanos`"},
      {rule(R"("WarningCount")", R"("AssignRole")", "3", hour),
       "invalid type: unit variant, expected struct variant"},
      {rule(R"("WarningCount")", R"({"AssignRole":{"to_role":"r"},"Enforcement":"SuspendAccess"})", "3", hour),
       "expected value"},
      {rule(R"("WarningCount")", action, "3.0", hour), "invalid type: floating point `3.0`, expected u64"},
      {rule(R"("WarningCount")", action, "-1", hour), "invalid value: integer `-1`, expected u64"},
      {rule(R"({"WarningCount":null})", action, "3", hour), ""},
      {rule(R"("Custom")", action, "3", hour), "invalid type: unit variant, expected newtype variant"},
  };
  for (const auto& c : cases) {
    auto r = rules_from_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, std::vector<ConsequenceRule>{warning_rule()}) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().substr(0, r.error().rfind(" at line ")), c.error) << c.text;
    }
  }
  auto severity = [](std::string_view text) { return record::from_json<EnforcementSeverity>(text); };
  EXPECT_EQ(severity(R"({"SuspendAccess":null})").value(), EnforcementSeverity(severity::SuspendAccess{}));
  EXPECT_EQ(severity(R"({"RemoveMember":{"did":"d"}})").value(), EnforcementSeverity(severity::RemoveMember{"d", {}}));
  auto short_body = severity(R"({"RemoveMember":["d"]})").error().message;
  EXPECT_EQ(short_body.substr(0, short_body.rfind(" at line ")),
            "invalid length 1, expected struct variant EnforcementSeverity::RemoveMember with 2 elements");
  EXPECT_FALSE(severity(R"({"SuspendAccess":null,"RevokeAccess":null})"));
  EXPECT_FALSE(severity("1"));
}

TEST(ConsequenceJson, CanonicalForm) {
  auto rule = warning_rule();
  rule.threshold = 9007199254740993ull;
  auto bytes = rules_to_canonical_json({rule}).value();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            R"([{"action":{"AssignRole":{"to_role":"r"}},"threshold":9007199254740992,"trigger":"WarningCount",)"
            R"("window":{"nanos":0,"secs":3600}}])");
}

}  // namespace
}  // namespace qor::protocol::trust::consequence
