#include "protocol/roles/ceiling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes/hex.h"
#include "jcs/jcs.h"

namespace roles = qor::protocol::context::roles;
namespace cap = roles::capability;
using roles::Capability;
using roles::CapabilityCeiling;

namespace {

const std::string R1_257 = "exceeds maximum length of 256 bytes (got 257 bytes)";
const std::string R2 = "contains a control character (U+0000\u2013U+001F / U+007F\u2013U+009F)";
const std::string R3 = "contains whitespace";
const std::string R4 = "contains an HTML-special character (< > & \" ')";
const std::string R5 = "outlet_id exceeds maximum length of 128 bytes";
const std::string R6 = "outlet_id must be a non-empty [a-z0-9_-] token (no '*', no ':', no whitespace)";
const std::string R7 =
    "single-token custom (no colon); a custom capability must be resource:action and is never silently widened to a "
    "wildcard";
const std::string R8 = "more than one colon; a custom ceiling entry has exactly one colon";
const std::string R9 = "resource must be a non-empty kebab-case [a-z0-9-] token (no '*', no whitespace)";
const std::string R10 = "action must be a non-empty kebab-case [a-z0-9-] token or the single literal '*'";
const std::string R11 =
    "custom resource wildcard shadows a built-in capability family (no built-in-resource wildcard shadow)";
const std::string R12 =
    "custom ceiling entry names a built-in capability (it resolves to a built-in variant in its colon or canonical "
    "UCAN spelling), or names a deleted/invalid stem the parser rejects; a custom must not masquerade as a privileged "
    "built-in (no privileged-built-in collision)";

TEST(CeilingEntry, WorkedResults) {
  const std::vector<std::pair<std::string, std::string>> table{
      {"outlet:call:*", ""},
      {"outlet:call:billing_v2", ""},
      {"outlet:query:" + std::string(128, '*'), ""},  // placeholder, overwritten below
      {"outlet:call:", R6},
      {"outlet:query:a*", R6},
      {"outlet:call:" + std::string(129, 'a'), R5},
      {"outlet:call:" + std::string(129, 'A'), R5},  // length before characters
      {"outlet:call:" + std::string(128, 'a'), ""},
      {"invoices:read", ""},
      {"invoices:*", ""},
      {"media:*", R11},
      {"outlet:*", R11},
      {"bridging:*", R11},
      {"context:*", R11},
      {"context_child:*", R9},
      {"outlet:refresh", ""},
      {"invoices", R7},
      {"a:b:c", R8},
      {":read", R9},
      {"Invoices:read", R9},
      {"in_voices:read", R9},
      {"invoices:", R10},
      {"invoices:re_ad", R10},
      {"invoices:**", R10},
      {"invoices: read", R3},
      {"a<b:c", R4},
      {std::string(257, 'a'), R1_257},
      {std::string(256, 'a'), R7},  // not refused for its length
      {"in\tvoices:read", R2},
      {"in\xC2\x85voices:read", R2},  // U+0085
      {"in\xC2\xA0voices:read", R3},  // no-break space
      {"in\xE3\x80\x80voices:read", R3},
      {"in'voices:read", R4},
      {"a' b:c", R4},  // the first offending character decides
      {"a 'b:c", R3},
      {"caf\xC3\xA9:read", R9},
  };
  for (const auto& [entry, reason] : table) {
    if (entry.starts_with("outlet:query:*")) continue;
    auto r = roles::validate_ceiling_entry(entry);
    if (reason.empty()) {
      EXPECT_TRUE(r) << entry << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << entry;
      EXPECT_EQ(r.error().reason, reason) << entry;
      EXPECT_EQ(r.error().entry, entry);
    }
  }
}

TEST(CeilingEntry, DisplayTextQuotesTheEntry) {
  EXPECT_EQ(roles::validate_ceiling_entry("foo bar").error().to_string(),
            "InvalidCeilingCategory: ceiling entry \"foo bar\" is malformed (contains whitespace)");
  EXPECT_EQ(roles::validate_ceiling_entry("a\\b\n\"").error().to_string(),
            "InvalidCeilingCategory: ceiling entry \"a\\\\b\\n\\\"\" is malformed (" + R2 + ")");
  EXPECT_EQ(roles::validate_ceiling_entry("x\xC2\x85").error().to_string(),
            "InvalidCeilingCategory: ceiling entry \"x\\u{85}\" is malformed (" + R2 + ")");
}

TEST(CeilingEntry, CustomsNamingBuiltInsAreRefused) {
  for (std::string name : {"messages:read", "bridging", "outlet_call:*", "tool:register", "context_child:create",
                           "outlet:call:x"}) {
    auto r = Capability(cap::Custom{{name}}).validate_as_ceiling_entry();
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().reason, R12) << name;
    EXPECT_EQ(r.error().entry, name);
  }
  EXPECT_TRUE(Capability(cap::Custom{{"invoices:read"}}).validate_as_ceiling_entry());
  EXPECT_EQ(Capability(cap::Custom{{"invoices"}}).validate_as_ceiling_entry().error().reason, R7);
  // A decoded outlet capability has its id checked again.
  EXPECT_EQ(Capability(cap::OutletCall{{"Bad"}}).validate_as_ceiling_entry().error().reason, R6);
  EXPECT_EQ(Capability(cap::OutletCall{{"Bad"}}).validate_as_ceiling_entry().error().entry, "outlet:call:Bad");
  EXPECT_TRUE(Capability(cap::MediaVoice{}).validate_as_ceiling_entry());
}

TEST(Ceiling, ContainsOnlyWhatItHoldsAndTheOutletWildcards) {
  auto calls = CapabilityCeiling::make({cap::OutletCallAll{}});
  EXPECT_TRUE(calls.contains(cap::OutletCall{{"x"}}));
  EXPECT_FALSE(calls.contains(cap::OutletQuery{{"x"}}));
  EXPECT_FALSE(calls.contains(cap::OutletQueryAll{}));
  auto named = CapabilityCeiling::make({cap::OutletCall{{"x"}}, cap::OutletQuery{{"x"}}});
  EXPECT_FALSE(named.contains(cap::OutletCallAll{}));
  EXPECT_TRUE(named.contains(cap::OutletCall{{"x"}}));
  EXPECT_FALSE(named.contains(cap::OutletCall{{"y"}}));
  auto custom = CapabilityCeiling::make({cap::Custom{{"invoices:*"}}});
  EXPECT_FALSE(custom.contains(cap::Custom{{"invoices:read"}}));
  auto dup = CapabilityCeiling::make({cap::MessagesRead{}, cap::MessagesRead{}, cap::Custom{{"bad"}}});
  EXPECT_EQ(dup.capabilities.size(), 2u);
  EXPECT_FALSE(dup.validate_entries());  // made unchecked, refused when checked

  CapabilityCeiling empty;
  EXPECT_TRUE(empty.validate_entries());
  EXPECT_FALSE(empty.contains(cap::MessagesRead{}));
  EXPECT_TRUE(empty.to_ucan_string_set().empty());
  EXPECT_EQ(*jcs::to_string(empty), R"({"capabilities":[]})");
}

TEST(Ceiling, DefaultCeiling) {
  auto c = roles::default_ceiling();
  EXPECT_EQ(c.capabilities.size(), 11u);
  EXPECT_TRUE(c.validate_entries());
  EXPECT_TRUE(c.contains(cap::OutletCall{{"billing"}}));
  EXPECT_TRUE(c.contains(cap::OutletQuery{{"billing"}}));
  for (Capability missing : {Capability(cap::MemberBan{}), Capability(cap::Bridging{}), Capability(cap::MediaVoice{}),
                             Capability(cap::MediaVideo{}), Capability(cap::MediaScreenShare{})}) {
    EXPECT_FALSE(c.contains(missing)) << missing;
  }
  EXPECT_EQ(c.to_ucan_string_set(),
            (std::unordered_set<std::string>{"messages:read", "messages:write", "outlet:register", "outlet_query:*",
                                             "outlet_call:*", "role:assign", "member:invite", "member:remove",
                                             "governance:propose", "governance:vote", "context:close"}));
  const std::string canonical =
      R"({"capabilities":["ContextClose","GovernancePropose","GovernanceVote","MemberInvite","MemberRemove",)"
      R"("MessagesRead","MessagesWrite","OutletCallAll","OutletQueryAll","OutletRegister","RoleAssign"]})";
  EXPECT_EQ(*jcs::to_string(c), canonical);
  // Whatever order the set was filled in.
  std::vector<Capability> reversed(c.capabilities.begin(), c.capabilities.end());
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(*jcs::to_string(CapabilityCeiling::make(reversed)), canonical);
}

TEST(Ceiling, UcanNames) {
  auto c = CapabilityCeiling::make({cap::OutletCallAll{}, cap::OutletQuery{{"abc"}}, cap::ChildContextCreate{},
                                    cap::Bridging{}, cap::Custom{{"foo:bar"}}});
  EXPECT_EQ(c.to_ucan_string_set(), (std::unordered_set<std::string>{"outlet_call:*", "outlet_query:abc",
                                                                     "context_child:create", "bridging:*", "foo:bar"}));
}

TEST(CeilingEncoding, BothFormsRoundTripAndDecodingValidates) {
  auto c = roles::default_ceiling();
  c.capabilities.insert(cap::OutletCall{{"orders"}});
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto bytes = record::to_msgpack(c, {form});
    ASSERT_TRUE(bytes);
    auto back = record::from_msgpack<CapabilityCeiling>(*bytes);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c);
  }
  // {"capabilities": ["MessagesRead"]}
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(CapabilityCeiling::make({cap::MessagesRead{}}))),
            "81ac6361706162696c697469657391ac4d6573736167657352656164");
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(CapabilityCeiling::make({cap::MessagesRead{}}),
                                                 {record::Form::Positional})),
            "9191ac4d6573736167657352656164");

  struct Case {
    std::string hex;
    std::string error;  // empty: decodes
  };
  const std::string custom_messages_read =
      "81a6437573746f6d" "ad6d657373616765733a72656164";  // {"Custom": "messages:read"}
  const std::vector<Case> table{
      {"81ac6361706162696c697469657390", ""},
      {"8100" "90", ""},                                         // key by index
      {"81c40c6361706162696c697469657390", ""},                  // key as bin
      {"82a178c0ac6361706162696c697469657390", ""},              // unknown key skipped
      {"9192ac4d6573736167657352656164ac4d6573736167657352656164", ""},  // repeats collapse
      {"82ac6361706162696c697469657390ac6361706162696c697469657390", "duplicate field `capabilities`"},
      {"80", "missing field `capabilities`"},
      {"90", "invalid length 0, expected struct CapabilityCeilingRaw with 1 element"},
      {"c400", "invalid length 0, expected struct CapabilityCeilingRaw with 1 element"},
      {"929090", "array had incorrect length, expected 1"},
      {"c3", "invalid type: boolean `true`, expected struct CapabilityCeilingRaw"},
      {"9191" + custom_messages_read,
       "InvalidCeilingCategory: ceiling entry \"messages:read\" is malformed (" + R12 + ")"},
  };
  for (const auto& row : table) {
    auto r = record::from_msgpack<CapabilityCeiling>(*util::hex_decode(row.hex));
    if (row.error.empty()) {
      EXPECT_TRUE(r) << row.hex << ": " << (r ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r) << row.hex;
      EXPECT_EQ(r.error().message, row.error) << row.hex;
    }
  }
}

TEST(CeilingStrings, StopAtTheFirstUnparseable) {
  auto ok = roles::parse_ceiling_capabilities(std::vector<std::string>{"messages:read", "messages:read", "x:y"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 3u);
  EXPECT_TRUE(roles::parse_ceiling_capabilities(std::vector<std::string>{})->empty());
  auto bad = roles::parse_ceiling_capabilities(
      std::vector<std::string>{"messages:read", "outlet:call:Bad", "tool:register"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid capability \"outlet:call:Bad\" in ceiling (fails parser) (use \"outlet:call:*\" for "
            "actions, \"outlet:query:*\" for reads)");
}

}  // namespace
