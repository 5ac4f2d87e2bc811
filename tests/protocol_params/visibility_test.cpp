#include "protocol/params/visibility.h"

#include <gtest/gtest.h>

#include "helpers.h"
#include "jcs/jcs.h"

namespace {

using namespace qor::protocol::context::params;
using namespace params_test;
using record::Form;
using V = FieldVisibility;

const char* const NAMES[] = {"member_count",    "context_age",     "creator_identity",       "name",
                             "description",     "economic_policy", "outlet_interface_count", "child_context_info"};

MetadataVisibilityPolicy mixed() {
  MetadataVisibilityPolicy p;
  p.creator_identity = V::MemberOnly;
  p.economic_policy = V::MemberOnly;
  p.child_context_info = V::MemberOnly;
  return p;
}

// The map form with the given entries (key hex, value text), in that order.
std::string map_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out = util::hex_encode(util::Bytes{static_cast<std::uint8_t>(0x80 | entries.size())});
  for (const auto& [k, v] : entries) out += k + s(v);
  return out;
}
std::vector<std::pair<std::string, std::string>> all_named(std::string_view value = "PreJoin") {
  std::vector<std::pair<std::string, std::string>> e;
  for (const char* n : NAMES) e.emplace_back(s(n), std::string(value));
  return e;
}

TEST(MetadataVisibilityPolicy, WrittenInBothFormsAndReadFromEither) {
  const auto p = mixed();
  std::string named = "88", positional = "98";
  const FieldVisibility values[] = {p.member_count,     p.context_age,     p.creator_identity,
                                    p.name,             p.description,     p.economic_policy,
                                    p.outlet_interface_count, p.child_context_info};
  for (std::size_t i = 0; i < 8; ++i) {
    named += s(NAMES[i]) + s(to_name(values[i]));
    positional += s(to_name(values[i]));
  }
  EXPECT_EQ(to_hex(p, Form::Named), named);
  EXPECT_EQ(to_hex(p, Form::Positional), positional);
  EXPECT_EQ(mp_read<MetadataVisibilityPolicy>(named), p);
  EXPECT_EQ(mp_read<MetadataVisibilityPolicy>(positional), p);
  EXPECT_EQ(record::to_json_string(MetadataVisibilityPolicy{}).value(),
            R"({"member_count":"PreJoin","context_age":"PreJoin","creator_identity":"PreJoin","name":"PreJoin",)"
            R"("description":"PreJoin","economic_policy":"PreJoin","outlet_interface_count":"PreJoin",)"
            R"("child_context_info":"PreJoin"})");
  EXPECT_EQ(jcs::to_string(p).value(),
            R"({"child_context_info":"MemberOnly","context_age":"PreJoin","creator_identity":"MemberOnly",)"
            R"("description":"PreJoin","economic_policy":"MemberOnly","member_count":"PreJoin","name":"PreJoin",)"
            R"("outlet_interface_count":"PreJoin"})");
  EXPECT_EQ(json_read<MetadataVisibilityPolicy>(record::to_json_string(p).value()), p);
  EXPECT_EQ(json_read<MetadataVisibilityPolicy>(
                R"(["PreJoin","PreJoin","MemberOnly","PreJoin","PreJoin",{"MemberOnly":null},"PreJoin","MemberOnly"])"),
            p);
}

TEST(MetadataVisibilityPolicy, MapEntriesInAnyOrderByNameOrPosition) {
  auto reversed = all_named();
  std::reverse(reversed.begin(), reversed.end());
  reversed.front().second = "MemberOnly";  // child_context_info
  MetadataVisibilityPolicy want;
  want.child_context_info = V::MemberOnly;
  EXPECT_EQ(mp_read<MetadataVisibilityPolicy>(map_of(reversed)), want);

  std::vector<std::pair<std::string, std::string>> by_position;
  for (int i = 7; i >= 0; --i) {
    by_position.emplace_back(util::hex_encode(util::Bytes{static_cast<std::uint8_t>(i)}), i == 7 ? "MemberOnly" : "PreJoin");
  }
  EXPECT_EQ(mp_read<MetadataVisibilityPolicy>(map_of(by_position)), want);

  // Extra entries under unknown names or position 8 are skipped, whatever they hold.
  std::string extra = "8a";
  for (const auto& [k, v] : all_named()) extra += k + s(v);
  extra += s("colour") + "81a178c3" + "08" + "92c0c0";
  EXPECT_EQ(mp_read<MetadataVisibilityPolicy>(extra), MetadataVisibilityPolicy{});
  EXPECT_EQ(json_read<MetadataVisibilityPolicy>(
                R"({"x":[1,{"y":null}],"member_count":"PreJoin","context_age":"PreJoin","creator_identity":"PreJoin",)"
                R"("name":"PreJoin","description":"PreJoin","economic_policy":"PreJoin",)"
                R"("outlet_interface_count":"PreJoin","child_context_info":"PreJoin"})"),
            MetadataVisibilityPolicy{});
}

TEST(MetadataVisibilityPolicy, EqualityAndDebugText) {
  MetadataVisibilityPolicy a, b;
  b.child_context_info = V::MemberOnly;
  EXPECT_NE(a, b);
  EXPECT_EQ(a, MetadataVisibilityPolicy{});
  EXPECT_EQ(debug_text(MetadataVisibilityPolicy{}),
            "MetadataVisibilityPolicy { member_count: PreJoin, context_age: PreJoin, creator_identity: PreJoin, name: "
            "PreJoin, description: PreJoin, economic_policy: PreJoin, outlet_interface_count: PreJoin, "
            "child_context_info: PreJoin }");
  EXPECT_EQ(debug_text(mixed()),
            "MetadataVisibilityPolicy { member_count: PreJoin, context_age: PreJoin, creator_identity: MemberOnly, "
            "name: PreJoin, description: PreJoin, economic_policy: MemberOnly, outlet_interface_count: PreJoin, "
            "child_context_info: MemberOnly }");
  EXPECT_EQ(debug_text(V::MemberOnly), "MemberOnly");
}

TEST(MetadataVisibilityPolicy, Refusals) {
  auto without = [](std::initializer_list<const char*> drop) {
    auto e = all_named();
    std::erase_if(e, [&](const auto& entry) {
      for (const char* d : drop) {
        if (entry.first == s(d)) return true;
      }
      return false;
    });
    return map_of(e);
  };
  auto with_twice = [](const char* name) {
    auto e = all_named();
    e.emplace_back(s(name), "PreJoin");
    std::string out = "89";
    for (const auto& [k, v] : e) out += k + s(v);
    return out;
  };
  auto with_value = [](const char* name, const std::string& value_hex) {
    std::string out = "88";
    for (const char* n : NAMES) out += s(n) + (std::string(n) == name ? value_hex : s("PreJoin"));
    return out;
  };
  std::string seven = "97", nine = "99";
  for (int i = 0; i < 7; ++i) seven += s("PreJoin");
  for (int i = 0; i < 9; ++i) nine += s("PreJoin");
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"without name", mp_error<MetadataVisibilityPolicy>(without({"name"})), "missing field `name`"},
      {"without member_count and name", mp_error<MetadataVisibilityPolicy>(without({"name", "member_count"})),
       "missing field `member_count`"},
      {"empty map", mp_error<MetadataVisibilityPolicy>("80"), "missing field `member_count`"},
      {"context_age twice with equal values", mp_error<MetadataVisibilityPolicy>(with_twice("context_age")),
       "duplicate field `context_age`"},
      {"seven elements", mp_error<MetadataVisibilityPolicy>(seven),
       "invalid length 7, expected struct MetadataVisibilityPolicy with 8 elements"},
      {"nine elements", mp_error<MetadataVisibilityPolicy>(nine), "array had incorrect length, expected 8"},
      {"lower-case value", mp_error<MetadataVisibilityPolicy>(with_value("description", s("memberonly"))),
       "unknown variant `memberonly`, expected `PreJoin` or `MemberOnly`"},
      {"value index 2", mp_error<MetadataVisibilityPolicy>(with_value("name", "02")),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"value by index", mp_error<MetadataVisibilityPolicy>(with_value("name", "01")), "ok"},
      {"nil key", mp_error<MetadataVisibilityPolicy>("81c0" + s("PreJoin")),
       "invalid type: unit value, expected field identifier"},
      {"signed key", mp_error<MetadataVisibilityPolicy>("81d000" + s("PreJoin")),
       "invalid type: integer `0`, expected field identifier"},
      {"string in place of the policy", mp_error<MetadataVisibilityPolicy>(s("PreJoin")),
       "invalid type: string \"PreJoin\", expected struct MetadataVisibilityPolicy"},
      {"bin in place of the policy", mp_error<MetadataVisibilityPolicy>("c4020100"),
       "invalid type: integer `1`, expected enum FieldVisibility"},
      {"empty bin", mp_error<MetadataVisibilityPolicy>("c400"),
       "invalid length 0, expected struct MetadataVisibilityPolicy with 8 elements"},
      {"json nine elements", json_error<MetadataVisibilityPolicy>(
           R"(["PreJoin","PreJoin","PreJoin","PreJoin","PreJoin","PreJoin","PreJoin","PreJoin","PreJoin"])"),
       "trailing characters at line 1 column 82"},
      {"json missing", json_error<MetadataVisibilityPolicy>(R"({"member_count":"PreJoin"})"),
       "missing field `context_age` at line 1 column 26"},
      {"json value index", json_error<MetadataVisibilityPolicy>(R"({"member_count":0})"),
       "expected value at line 1 column 17"},
      {"json string", json_error<MetadataVisibilityPolicy>(R"("PreJoin")"),
       "invalid type: string \"PreJoin\", expected struct MetadataVisibilityPolicy at line 1 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
