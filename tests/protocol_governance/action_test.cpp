#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "action_fixtures.h"
#include "jcs/jcs.h"

using namespace fixtures;

namespace {

std::string text(const util::Bytes& b) { return std::string(b.begin(), b.end()); }

std::string all_names_expected() {
  std::string s = "one of ";
  for (std::size_t i = 0; i < gov::GOVERNANCE_ACTION_NAMES.size(); ++i) {
    if (i) s += ", ";
    s += "`" + std::string(gov::GOVERNANCE_ACTION_NAMES[i]) + "`";
  }
  return s;
}

// The outcome of reading: the action's JSON text, or "error: <message>".
std::string outcome(const record::Result<gov::GovernanceAction>& r) {
  if (!r) return "error: " + r.error().message;
  return *record::to_json_string(*r);
}
std::string read_mp(const util::Bytes& b) { return outcome(gov::action_from_msgpack(b)); }
std::string read_json(std::string_view t) { return outcome(gov::action_from_json(t)); }

}  // namespace

TEST(GovernanceAction, EveryKindRoundTripsInEveryForm) {
  auto all = one_of_each();
  ASSERT_EQ(all.size(), 30u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& a = all[i];
    SCOPED_TRACE(std::string(a.variant_name()));
    EXPECT_EQ(a.index(), i);
    EXPECT_EQ(a.variant_name(), gov::GOVERNANCE_ACTION_NAMES[i]);
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      for (bool as_bin : {false, true}) {
        auto bytes = record::to_msgpack(a, {form, as_bin});
        ASSERT_TRUE(bytes);
        auto back = gov::action_from_msgpack(*bytes);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, a);
      }
    }
    auto json = record::to_json_string(a);
    ASSERT_TRUE(json);
    auto back = gov::action_from_json(*json);
    ASSERT_TRUE(back) << back.error().message << " in " << *json;
    EXPECT_EQ(*back, a);
    EXPECT_TRUE(gov::to_canonical_json(a));
    EXPECT_EQ(a.clone(), a);
  }
}

TEST(GovernanceAction, WrittenForms) {
  gov::GovernanceAction remove = act::RemoveMember{did("did:x"), std::nullopt};
  // {"RemoveMember": {"did": "did:x", "reason": nil}}: every field written.
  EXPECT_EQ(*record::to_msgpack(remove), cat({map(1), str("RemoveMember"), map(2), str("did"), str("did:x"),
                                              str("reason"), nil()}));
  EXPECT_EQ(*record::to_msgpack(remove, {record::Form::Positional}),
            cat({map(1), str("RemoveMember"), arr(2), str("did:x"), nil()}));
  EXPECT_EQ(*record::to_json_string(remove), R"({"RemoveMember":{"did":"did:x","reason":null}})");
  EXPECT_EQ(*record::to_msgpack(gov::GovernanceAction(act::LockEconomicPolicy{})), str("LockEconomicPolicy"));
  EXPECT_EQ(*record::to_json_string(gov::GovernanceAction(act::LockEconomicPolicy{})), R"("LockEconomicPolicy")");
  // Amounts are decimal strings in JSON, integers in MessagePack.
  gov::GovernanceAction spend = act::ApproveSpend{did("did:x"), qor::protocol::economy::types::Amount(5), "p"};
  EXPECT_EQ(*record::to_json_string(spend), R"({"ApproveSpend":{"spender":"did:x","amount":"5","purpose":"p"}})");
  EXPECT_EQ(*record::to_msgpack(spend, {record::Form::Positional}),
            cat({map(1), str("ApproveSpend"), arr(3), str("did:x"), u(5), str("p")}));
}

TEST(GovernanceAction, CanonicalJsonSortsFieldsAndRoundsLargeIntegers) {
  gov::GovernanceAction migrate = act::ProposeContextMigration{{}, "r", 7, false};
  auto c = text(*gov::to_canonical_json(migrate));
  auto at = [&](std::string_view key) { return c.find("\"" + std::string(key) + "\":"); };
  EXPECT_EQ(c.rfind(R"({"ProposeContextMigration":{"auto_invite":false,"grace_period_secs":7,)", 0), 0u) << c;
  EXPECT_LT(at("grace_period_secs"), at("new_context_params"));
  EXPECT_LT(c.rfind("\"reason\":\"r\"}}"), std::string::npos);

  gov::GovernanceAction ttl = act::ExtendTtl{(1ULL << 53) + 1};
  EXPECT_EQ(text(*gov::to_canonical_json(ttl)), R"({"ExtendTtl":{"additional_secs":9007199254740992}})");
  EXPECT_EQ(*gov::action_from_msgpack(*record::to_msgpack(ttl)), ttl);  // exact in MessagePack

  gov::GovernanceAction spend = act::ApproveSpend{did("did:x"), qor::protocol::economy::types::Amount(5), "p"};
  EXPECT_EQ(text(*gov::to_canonical_json(spend)), R"({"ApproveSpend":{"amount":"5","purpose":"p","spender":"did:x"}})");
}

TEST(GovernanceAction, MessagePackVariantEnvelope) {
  const std::string promote = R"("PromoteContext")";
  const std::string add = R"({"AddMember":{"did":"x","role":"r"}})";
  struct Case {
    const char* what;
    util::Bytes input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"bare name", str("PromoteContext"), promote},
      {"name to nil", cat({map(1), str("PromoteContext"), nil()}), promote},
      {"index to nil", cat({map(1), u(21), nil()}), promote},
      {"bare index", u(21), promote},
      {"bin name", cat({map(1), bin("CloseContext"), map(0)}), R"({"CloseContext":{"reason":null}})"},
      {"index key", cat({map(1), u(0), map(2), str("did"), str("x"), str("role"), str("r")}), add},
      {"positional", cat({map(1), str("AddMember"), arr(2), str("x"), str("r")}), add},
      {"unit to 0", cat({map(1), str("PromoteContext"), u(0)}), "error: wrong msgpack marker FixPos(0)"},
      {"unit to map", cat({map(1), str("PromoteContext"), map(0)}), "error: wrong msgpack marker FixMap(0)"},
      {"payload kind bare", str("AddMember"), "error: invalid type: unit variant, expected struct variant"},
      {"payload index bare", u(0), "error: invalid type: unit variant, expected struct variant"},
      {"empty map", map(0), "error: array had incorrect length, expected 0"},
      {"two entries", cat({map(2), str("PromoteContext"), nil(), str("LockEconomicPolicy"), nil()}),
       "error: array had incorrect length, expected 2"},
      {"index 30", u(30), "error: invalid value: integer `30`, expected variant index 0 <= i < 30"},
      {"signed index", i8(3), "error: invalid type: integer `3`, expected variant identifier"},
      {"nil", nil(), "error: invalid type: unit value, expected variant identifier"},
      {"array", arr(0), "error: invalid type: sequence, expected variant identifier"},
      {"case differs", str("addMember"), "error: unknown variant `addMember`, expected " + all_names_expected()},
      {"trailing blank", str("PromoteContext "),
       "error: unknown variant `PromoteContext `, expected " + all_names_expected()},
      {"deep skipped value", cat({map(1), str("AddSigner"), map(2), str("did"), str("x"), str("skip"),
                                  util::Bytes(1100, 0x91), u(0)}),
       "error: depth limit exceeded"},
      {"truncated", cat({map(1), str("AddMember"), map(2), str("did")}),
       "error: IO error while reading marker: failed to fill whole buffer"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_mp(c.input), c.expected) << c.what;
  EXPECT_FALSE(gov::action_from_msgpack(cat({str("PromoteContext"), nil()})));  // one value only
  // Inside a record read from a bin, an action would be a single byte: no identifier at all.
  EXPECT_EQ(record::from_msgpack<std::vector<gov::GovernanceAction>>(bin("\x15")).error().message,
            "invalid type: integer `21`, expected enum GovernanceAction");
}

TEST(GovernanceAction, MessagePackPayloadRules) {
  auto in = [](std::string_view variant, const util::Bytes& payload) { return cat({map(1), str(variant), payload}); };
  const std::string signer = R"({"RemoveSigner":{"did":"x"}})";
  struct Case {
    const char* what;
    util::Bytes input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // keys: names, positions, bin names; unknown ones skipped whatever they hold
      {"by name", in("RemoveSigner", cat({map(1), str("did"), str("x")})), signer},
      {"by array", in("RemoveSigner", cat({arr(1), str("x")})), signer},
      {"by position", in("RemoveSigner", cat({map(1), u(0), str("x")})), signer},
      {"bin key", in("RemoveSigner", cat({map(1), bin("did"), str("x")})), signer},
      {"unknown skipped", in("RemoveSigner", cat({map(3), u(5), str("y"), str("did"), str("x"), str("more"),
                                                  arr(2), map(1), str("k"), arr(0), map(0)})),
       signer},
      {"did twice", in("RemoveSigner", cat({map(2), str("did"), str("x"), str("did"), str("x")})),
       "error: duplicate field `did`"},
      {"position and name", in("RemoveSigner", cat({map(2), u(0), str("x"), str("did"), str("y")})),
       "error: duplicate field `did`"},
      {"empty map", in("RemoveSigner", map(0)), "error: missing field `did`"},
      {"only unknown", in("RemoveSigner", cat({map(1), str("Did"), str("x")})), "error: missing field `did`"},
      {"negative key", in("RemoveSigner", cat({map(1), sint(-1), str("x")})),
       "error: invalid type: integer `-1`, expected field identifier"},
      {"int8 key", in("RemoveSigner", cat({map(1), i8(1), str("x")})),
       "error: invalid type: integer `1`, expected field identifier"},
      {"nil payload", in("RemoveSigner", nil()),
       "error: invalid type: unit value, expected struct variant GovernanceAction::RemoveSigner"},
      {"int payload", in("RemoveSigner", u(5)),
       "error: invalid type: integer `5`, expected struct variant GovernanceAction::RemoveSigner"},
      {"bin payload", in("RemoveSigner", bin("x")), "error: invalid type: integer `120`, expected a string"},
      // positional lengths
      {"short array", in("ResetMember", cat({arr(1), str("x")})),
       "error: invalid length 1, expected struct variant GovernanceAction::ResetMember with 2 elements"},
      {"long array", in("ResetMember", cat({arr(3), str("x"), str("y"), str("z")})),
       "error: array had incorrect length, expected 2"},
      {"reset without did", in("ResetMember", cat({map(1), str("reason"), str("r")})), "error: missing field `did`"},
      {"reset reason nil", in("ResetMember", cat({map(2), str("did"), str("x"), str("reason"), nil()})),
       "error: invalid type: unit value, expected a string"},
      {"reset without reason", in("ResetMember", cat({map(1), str("did"), str("x")})),
       "error: missing field `reason`"},
      // optional reasons: absent, nil, or nil in the array; still one element
      {"remove no reason", in("RemoveMember", cat({map(1), str("did"), str("x")})),
       R"({"RemoveMember":{"did":"x","reason":null}})"},
      {"remove [did, nil]", in("RemoveMember", cat({arr(2), str("x"), nil()})),
       R"({"RemoveMember":{"did":"x","reason":null}})"},
      {"remove [did]", in("RemoveMember", cat({arr(1), str("x")})),
       "error: invalid length 1, expected struct variant GovernanceAction::RemoveMember with 2 elements"},
      {"reason nil then x", in("RemoveMember", cat({map(3), str("did"), str("x"), str("reason"), nil(), str("reason"),
                                                    str("x")})),
       "error: duplicate field `reason`"},
      {"close [nil]", in("CloseContext", cat({arr(1), nil()})), R"({"CloseContext":{"reason":null}})"},
      {"close [done]", in("CloseContext", cat({arr(1), str("done")})), R"({"CloseContext":{"reason":"done"}})"},
      {"close []", in("CloseContext", arr(0)),
       "error: invalid length 0, expected struct variant GovernanceAction::CloseContext with 1 element"},
      {"rotate {}", in("RotateContentKeys", map(0)), R"({"RotateContentKeys":{"reason":null}})"},
      // texts: str or bin holding UTF-8
      {"bin role", in("AddMember", cat({map(2), str("did"), bin("x"), str("role"), bin("admin")})),
       R"({"AddMember":{"did":"x","role":"admin"}})"},
      {"bin not utf8", in("AddMember", cat({map(2), str("did"), str("x"), str("role"), bin("\xff")})),
       "error: invalid value: byte array, expected a string"},
      {"empty did", in("AddSigner", cat({arr(1), str("")})), R"({"AddSigner":{"did":""}})"},
      {"int role", in("AddMember", cat({arr(2), str("x"), u(5)})),
       "error: invalid type: integer `5`, expected a string"},
      {"add bytes", in("AddMember", bin("did")), "error: invalid type: integer `100`, expected a string"},
      {"add no bytes", in("AddMember", bin("")),
       "error: invalid length 0, expected struct variant GovernanceAction::AddMember with 2 elements"},
      // integers: any encoding that fits
      {"ttl int8", in("ExtendTtl", cat({arr(1), i8(5)})), R"({"ExtendTtl":{"additional_secs":5}})"},
      {"ttl u64 max", in("ExtendTtl", cat({arr(1), u(UINT64_MAX)})),
       R"({"ExtendTtl":{"additional_secs":18446744073709551615}})"},
      {"ttl -1", in("ExtendTtl", cat({arr(1), sint(-1)})), "error: invalid value: integer `-1`, expected u64"},
      {"ttl float", in("ExtendTtl", cat({arr(1), f64(1.5)})),
       "error: invalid type: floating point `1.5`, expected u64"},
      {"ttl bool", in("ExtendTtl", cat({map(1), str("additional_secs"), boolean(true)})),
       "error: invalid type: boolean `true`, expected u64"},
      {"ttl one byte", in("ExtendTtl", bin("\x05")), R"({"ExtendTtl":{"additional_secs":5}})"},
      {"ttl no bytes", in("ExtendTtl", bin("")),
       "error: invalid length 0, expected struct variant GovernanceAction::ExtendTtl with 1 element"},
      // bytes past the payload are refused, never dropped unseen
      {"ttl two bytes", in("ExtendTtl", bin("\x05\x07")), "error: array had incorrect length, expected 1"},
      {"ttl int payload", in("ExtendTtl", u(5)),
       "error: invalid type: integer `5`, expected struct variant GovernanceAction::ExtendTtl"},
      {"threshold max", in("ModifyThreshold", cat({arr(1), u(4294967295)})),
       R"({"ModifyThreshold":{"new_threshold":4294967295}})"},
      {"threshold too big", in("ModifyThreshold", cat({arr(1), u(4294967296)})),
       "error: invalid value: integer `4294967296`, expected u32"},
      {"threshold byte", in("ModifyThreshold", bin("\x03")), R"({"ModifyThreshold":{"new_threshold":3}})"},
      // lists of capabilities
      {"empty list", in("SuspendCapability", cat({arr(2), str("x"), arr(0)})),
       R"({"SuspendCapability":{"did":"x","capabilities":[]}})"},
      {"empty bin list", in("SuspendCapability", cat({arr(2), str("x"), bin("")})),
       R"({"SuspendCapability":{"did":"x","capabilities":[]}})"},
      {"repeats kept", in("ModifyCeiling", cat({arr(1), arr(2), str("MessagesRead"), str("MessagesRead")})),
       R"({"ModifyCeiling":{"new_ceiling":["MessagesRead","MessagesRead"]}})"},
      {"bin list", in("ModifyCeiling", cat({arr(1), bin("\x01")})),
       "error: invalid type: integer `1`, expected enum Capability"},
      {"list not list", in("RestoreAccess", cat({arr(2), str("x"), u(1)})),
       "error: invalid type: integer `1`, expected a sequence"},
      // nested records by their own readers
      {"revoke by positions", in("RevokeAccess", cat({map(3), u(1), str("Read"), u(0), str("x"), u(2), nil()})),
       R"({"RevokeAccess":{"did":"x","access":"Read"}})"},
      {"rate limit no burst", in("ModifyHardRateLimit", cat({arr(1), map(1), str("refill_per_kilosec"), u(1)})),
       "error: missing field `burst`"},
      {"rate limit", in("ModifyHardRateLimit", cat({arr(1), arr(2), u(0), u(0)})),
       R"({"ModifyHardRateLimit":{"new_config":{"refill_per_kilosec":0,"burst":0}}})"},
      {"policy bytes", in("SetEconomicPolicy", bin("\x07")),
       "error: invalid type: integer `7`, expected struct EconomicPolicy"},
      {"policy no bytes", in("SetEconomicPolicy", bin("")),
       "error: invalid length 0, expected struct variant GovernanceAction::SetEconomicPolicy with 1 element"},
      {"pruning bytes", in("ModifyPruningPolicy", bin("\x07")),
       "error: invalid type: integer `7`, expected struct PruningPolicy"},
      {"registration twice", in("RegisterOutlet", cat({arr(2), encoded(act::RegisterOutlet{}.registration),
                                                       encoded(act::RegisterOutlet{}.registration)})),
       "error: array had incorrect length, expected 1"},
      {"spend int8 amount", in("ApproveSpend", cat({arr(3), str("x"), i8(5), str("p")})),
       "error: invalid type: integer `5`, expected a canonical base-10 decimal string encoding an unsigned "
       "smallest-unit integer (ADR-060, human-readable formats), e.g. \"1000000\" or \"0\", or a native u64 "
       "(binary formats)"},
      {"spend fixint amount", in("ApproveSpend", cat({arr(3), str("x"), u(5), str("p")})),
       R"({"ApproveSpend":{"spender":"x","amount":"5","purpose":"p"}})"},
      {"spend by positions", in("ApproveSpend", cat({map(4), u(2), str("p"), u(0), str("x"), u(3), nil(),
                                                     u(1), u(5)})),
       R"({"ApproveSpend":{"spender":"x","amount":"5","purpose":"p"}})"},
      {"spend short", in("ApproveSpend", cat({arr(2), str("x"), u(5)})),
       "error: invalid length 2, expected struct variant GovernanceAction::ApproveSpend with 3 elements"},
      {"spend missing first", in("ApproveSpend", cat({map(1), str("amount"), u(5)})),
       "error: missing field `spender`"},
      {"spend missing amount", in("ApproveSpend", cat({map(1), str("spender"), str("x")})),
       "error: missing field `amount`"},
      {"remove outlet {}", in("RemoveOutlet", map(0)), "error: missing field `outlet_id`"},
      {"child without params", in("CreateChildContext", cat({map(1), u(3), nil()})),
       "error: missing field `params`"},
      {"migration short", in("ProposeContextMigration", cat({arr(3), encoded(act::ProposeContextMigration{}.new_context_params),
                                                             str("r"), u(0)})),
       "error: invalid length 3, expected struct variant GovernanceAction::ProposeContextMigration with 4 elements"},
      {"migration missing", in("ProposeContextMigration", cat({map(2), str("new_context_params"),
                                                               encoded(act::ProposeContextMigration{}.new_context_params),
                                                               str("grace_period_secs"), u(0)})),
       "error: missing field `reason`"},
      {"migration flag as 1", in("ProposeContextMigration", cat({arr(4), encoded(act::ProposeContextMigration{}.new_context_params),
                                                                 str(""), u(0), u(1)})),
       "error: invalid type: integer `1`, expected a boolean"},
      // governance configuration payloads
      {"id short", in("ResolveConflict", cat({arr(3), arr(31), util::Bytes(31, 0)})),
       "error: invalid length 31, expected an array of length 32"},
      {"resolve short", in("ResolveConflict", cat({arr(2), encoded(pid(1)), encoded(pid(2))})),
       "error: invalid length 2, expected struct variant GovernanceAction::ResolveConflict with 3 elements"},
      {"resolve bare accept", in("ResolveConflict", cat({arr(3), encoded(pid(1)), encoded(pid(1)), str("AcceptProposal")})),
       "error: invalid type: unit variant, expected struct variant"},
      {"resolve invalidate", in("ResolveConflict", cat({arr(3), encoded(pid(1)), encoded(pid(1)), u(1)})),
       R"({"ResolveConflict":{"proposal_a":)" + *record::to_json_string(pid(1)) + R"(,"proposal_b":)" +
           *record::to_json_string(pid(1)) + R"(,"resolution":"InvalidateBoth"}})"},
      {"reconfigure empty", in("ReconfigureGovernance", cat({arr(2), arr(0), map(3), u(0), arr(0), u(1), arr(0),
                                                             u(2), u(0)})),
       R"({"ReconfigureGovernance":{"changes":[],"justification":{"unavailable_dids":[],"missed_windows":[],"detected_at":0}}})"},
      {"reconfigure bare step", in("ReconfigureGovernance", cat({arr(2), cat({arr(1), str("ReduceThreshold")}), map(0)})),
       "error: invalid type: unit variant, expected struct variant"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_mp(c.input), c.expected) << c.what;
}

TEST(GovernanceAction, JsonText) {
  const std::string add = R"({"AddMember":{"did":"x","role":"r"}})";
  struct Case {
    const char* what;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"bare unit", R"( "LockEconomicPolicy" )", R"("LockEconomicPolicy")"},
      {"unit to null", R"({"LockEconomicPolicy": null})", R"("LockEconomicPolicy")"},
      {"unit to object", R"({"LockEconomicPolicy":{}})", "error: invalid type: map, expected unit at line 1 column 23"},
      {"named", add, add},
      {"positional", R"({"AddMember":["x","r"]})", add},
      {"unknown member skipped", R"({"AddMember":{"did":"x","Did":"y","role":"r"}})", add},
      {"digit keys name nothing", R"({"ChangeRole":{"0":"x","1":"y"}})", "error: missing field `did` at line 1 column 31"},
      {"second key", R"({"AddMember":{"did":"x","role":"r"},"x":1})", "error: expected value at line 1 column 35"},
      {"trailing", add + " x", "error: trailing characters at line 1 column 38"},
      {"long array", R"({"AddMember":["x","r","z"]})", "error: trailing characters at line 1 column 23"},
      {"number", "21", "error: expected value at line 1 column 1"},
      {"empty", "", "error: EOF while parsing a value at line 1 column 0"},
      {"payload kind bare", R"("AddMember")", "error: invalid type: unit variant, expected struct variant"},
      {"no colon", R"({"AddMember" 1})", "error: expected `:` at line 1 column 14"},
      {"unclosed", R"({"AddMember":{"did":"x","role":"r"})", "error: EOF while parsing an object at line 1 column 35"},
      {"amount number", R"({"ApproveSpend":{"spender":"x","amount":5,"purpose":"p"}})",
       "error: invalid type: integer `5`, expected a canonical base-10 decimal string encoding an unsigned "
       "smallest-unit integer (ADR-060, human-readable formats), e.g. \"1000000\" or \"0\", or a native u64 "
       "(binary formats) at line 1 column 41"},
      {"amount string", R"({"ApproveSpend":["x","18446744073709551615","p"]})",
       R"({"ApproveSpend":{"spender":"x","amount":"18446744073709551615","purpose":"p"}})"},
      {"pruning optional parts",
       R"({"ModifyPruningPolicy":{"new_policy":{"allow_full_history_requests":false,)"
       R"("checkpoint_schedule":{"event_interval":1,"time_interval_secs":2,"min_events_since_last":3},)"
       R"("event_type_retention":[4,5]}}})",
       R"({"ModifyPruningPolicy":{"new_policy":{"time_based":null,"size_based":null,"event_type_retention":)"
       R"({"structural_retention_multiplier":4,"operational_retention_multiplier":5},"checkpoint_schedule":)"
       R"({"event_interval":1,"time_interval_secs":2,"min_events_since_last":3},"allow_full_history_requests":false}}})"},
      {"pruning short", R"({"ModifyPruningPolicy":[[null,null,[1,2],[1,2,3]]]})",
       "error: invalid length 4, expected struct PruningPolicy with 5 elements at line 1 column 49"},
      {"resolution object", R"({"ResolveConflict":{"proposal_a":[],"proposal_b":[],"resolution":"InvalidateBoth"}})",
       "error: invalid length 0, expected an array of length 32 at line 1 column 35"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_json(c.input), c.expected) << c.what;
  auto unknown = read_json(R"({"addMember":{}})");
  EXPECT_EQ(unknown.rfind("error: unknown variant `addMember`, expected " + all_names_expected() + " at line 1 column ", 0),
            0u)
      << unknown;
}

TEST(GovernanceAction, AdverseVariantNames) {
  for (std::string_view n : {"RemoveMember", "ResetMember", "RevokeAccess", "SuspendAccess", "SuspendCapability"}) {
    EXPECT_TRUE(gov::GovernanceAction::is_adverse_variant_name(n)) << n;
  }
  for (std::string_view n : {"AddMember", "revokeAccess", "SuspendCapabilitys", "", "ChangeRole", "RestoreAccess"}) {
    EXPECT_FALSE(gov::GovernanceAction::is_adverse_variant_name(n)) << n;
  }
}

TEST(GovernanceAction, CopiesShareNothing) {
  auto all = one_of_each();
  const gov::GovernanceAction original = all[3];  // RegisterOutlet
  gov::GovernanceAction copy = original.clone();
  std::get<act::RegisterOutlet>(copy).registration.name = "changed";
  EXPECT_EQ(std::get<act::RegisterOutlet>(original).registration.name, "Orders");
  copy = act::PromoteContext{};
  EXPECT_EQ(std::get<act::RegisterOutlet>(original).registration.outlet_id, "orders");
}

TEST(GovernanceAction, NestedRecordsInEveryShape) {
  const auto params = encoded(act::CreateChildContext{}.params);
  // The position 0 names `params`; an unknown position is skipped.
  auto child = gov::action_from_msgpack(cat({map(1), str("CreateChildContext"), map(2), u(3), nil(), u(0), params}));
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(*child, gov::GovernanceAction(act::CreateChildContext{}));
  auto migrate = gov::action_from_msgpack(cat({map(1), str("ProposeContextMigration"), map(4), str("auto_invite"),
                                               boolean(true), str("reason"), str(""), str("grace_period_secs"), u(0),
                                               str("new_context_params"), params}));
  ASSERT_TRUE(migrate) << migrate.error().message;
  EXPECT_EQ(*migrate, gov::GovernanceAction(act::ProposeContextMigration{{}, "", 0, true}));

  // An interface given in JSON as the array of its fields.
  const auto iface = std::get<act::EstablishOutletInterface>(one_of_each()[18]).interface;
  record::Json fields = record::Json::array();
  const record::Json object = *record::to_json_value(iface);
  for (const auto& [key, value] : object.items()) fields.push_back(value);
  auto read = gov::action_from_json(R"({"EstablishOutletInterface":{"interface":)" + fields.dump() + "}}");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, gov::GovernanceAction(act::EstablishOutletInterface{iface}));
}
