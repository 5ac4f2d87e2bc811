#include "protocol/roles/capability/capability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes/hex.h"
#include "jcs/jcs.h"
#include "protocol/codec/field_codecs.h"

namespace roles = qor::protocol::context::roles;
namespace cap = roles::capability;
using roles::Capability;

namespace {

Capability parsed(std::string_view name) {
  auto c = Capability::parse(name);
  EXPECT_TRUE(c.has_value()) << name;
  return c.value_or(Capability(cap::Custom{{"<refused>"}}));
}

struct Spellings {
  Capability cap;
  std::string colon;
  std::string ucan;
};

TEST(Capability, EveryFixedKindParsesFromBothSpellingsAndPrintsThem) {
  const std::vector<Spellings> table{
      {cap::MessagesRead{}, "messages:read", "messages:read"},
      {cap::MessagesWrite{}, "messages:write", "messages:write"},
      {cap::OutletQuery{{"orders"}}, "outlet:query:orders", "outlet_query:orders"},
      {cap::OutletQueryAll{}, "outlet:query:*", "outlet_query:*"},
      {cap::OutletCall{{"orders"}}, "outlet:call:orders", "outlet_call:orders"},
      {cap::OutletCallAll{}, "outlet:call:*", "outlet_call:*"},
      {cap::OutletRegister{}, "outlet:register", "outlet:register"},
      {cap::MemberInvite{}, "member:invite", "member:invite"},
      {cap::MemberRemove{}, "member:remove", "member:remove"},
      {cap::RoleAssign{}, "role:assign", "role:assign"},
      {cap::GovernancePropose{}, "governance:propose", "governance:propose"},
      {cap::GovernanceVote{}, "governance:vote", "governance:vote"},
      {cap::ContextClose{}, "context:close", "context:close"},
      {cap::ChildContextCreate{}, "context:child:create", "context_child:create"},
      {cap::OutletInterface{}, "outlet:interface", "outlet:interface"},
      {cap::Bridging{}, "bridging", "bridging:*"},
      {cap::MediaVoice{}, "media:voice", "media:voice"},
      {cap::MediaVideo{}, "media:video", "media:video"},
      {cap::MediaScreenShare{}, "media:screen_share", "media:screen_share"},
      {cap::MemberBan{}, "member:ban", "member:ban"},
      {cap::MetadataEdit{}, "metadata:edit", "metadata:edit"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(row.cap.name(), row.colon);
    EXPECT_EQ(row.cap.to_string(), row.colon);
    EXPECT_EQ(row.cap.ucan_capability_name(), row.ucan);
    EXPECT_EQ(parsed(row.colon), row.cap) << row.colon;
    EXPECT_EQ(parsed(row.ucan), row.cap) << row.ucan;
  }
  EXPECT_EQ(Capability(cap::Bridging{}).ucan_resource_action(), (std::pair<std::string, std::string>{"bridging", "*"}));
  EXPECT_EQ(Capability(cap::ChildContextCreate{}).ucan_resource_action().first, "context_child");
  EXPECT_EQ(Capability(cap::OutletCall{{"orders"}}).ucan_resource_action(),
            (std::pair<std::string, std::string>{"outlet_call", "orders"}));
}

TEST(Capability, ParserRefusesDeletedStemsAndBadOutletIds) {
  const std::string id128(128, 'a');
  const std::string id129(129, 'a');
  for (std::string name : std::vector<std::string>{"outlet:invoke:x", "outlet_invoke:x", "tool:invoke:x", "tool_invoke:", "tool:register",
                           "tool_register", "tool:interface", "tool_interface", "outlet:query:", "outlet:call:",
                           "outlet:call:Orders", "outlet:call:a b", "outlet:query:a:b", "outlet:query:a*",
                           "outlet_call:", std::string("outlet:call:") + id129}) {
    EXPECT_FALSE(Capability::parse(name).has_value()) << name;
  }
  EXPECT_EQ(parsed("outlet:call:" + id128), Capability(cap::OutletCall{{id128}}));
  EXPECT_EQ(parsed("outlet:query:*"), Capability(cap::OutletQueryAll{}));
  EXPECT_EQ(parsed("outlet_call:*"), Capability(cap::OutletCallAll{}));
  EXPECT_EQ(parsed("outlet_query:orders").to_string(), "outlet:query:orders");
}

TEST(Capability, UnknownNamesBecomeCustoms) {
  const std::vector<std::pair<std::string, std::string>> table{
      {"tool:registers", "tool:registers"},
      {"Outlet:call:x", "Outlet:call:x"},
      {"", ""},
      {"custom:", ""},
      {"custom:x", "x"},
      {"custom:messages:read", "messages:read"},
      {"payments:refund", "payments:refund"},
  };
  for (const auto& [name, custom] : table) EXPECT_EQ(parsed(name), Capability(cap::Custom{{custom}})) << name;

  Capability x = parsed("custom:x");
  EXPECT_EQ(x.name(), "x");
  EXPECT_EQ(x.to_string(), "custom:x");
  EXPECT_EQ(parsed(x.to_string()), x);
  // A custom spelling a built-in does not parse back from its bare name.
  EXPECT_EQ(parsed(parsed("custom:messages:read").name()), Capability(cap::MessagesRead{}));
}

TEST(Capability, CustomResourceAndAction) {
  const std::vector<std::pair<std::string, std::string>> table{
      {"payments:refund", "payments:refund"},
      {"ping", "ping:ping"},
      {"shop:orders:cancel", "shop_orders:cancel"},
      {"a:", "a:"},
  };
  for (const auto& [custom, ucan] : table) {
    EXPECT_EQ(Capability(cap::Custom{{custom}}).ucan_capability_name(), ucan) << custom;
  }
}

TEST(Capability, MintRequestNamesStopAtTheFirstRefusal) {
  std::vector<std::string> ok{"messages:read", "outlet_call:orders"};
  auto caps = roles::parse_mint_capability_names(ok);
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->size(), 2u);
  auto refused = roles::parse_mint_capability_names(std::vector<std::string>{"messages:read", "tool:register"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid capability name \"tool:register\" (fails parser)");
  refused = roles::parse_mint_capability_names(std::vector<std::string>{"outlet:call:a\"b"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid capability name \"outlet:call:a\\\"b\" (fails parser)");
}

TEST(CapabilityEncoding, BytesOfBothShapes) {
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(Capability(cap::MessagesRead{}))),
            "ac" + util::hex_encode(util::Bytes{'M', 'e', 's', 's', 'a', 'g', 'e', 's', 'R', 'e', 'a', 'd'}));
  // 0x81, "OutletCall", "orders"
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(Capability(cap::OutletCall{{"orders"}}))),
            "81aa4f75746c657443616c6ca66f7264657273");
  EXPECT_EQ(*record::to_json_string(Capability(cap::OutletCall{{"orders"}})), R"({"OutletCall":"orders"})");
  EXPECT_EQ(*record::to_json_string(Capability(cap::Custom{{"x"}})), R"({"Custom":"x"})");
  EXPECT_EQ(*record::to_json_string(Capability(cap::ChildContextCreate{})), R"("ChildContextCreate")");
}

TEST(CapabilityEncoding, DecodesEveryAcceptedShape) {
  auto ok = [](std::string_view hex) {
    auto c = record::from_msgpack<Capability>(*util::hex_decode(hex));
    EXPECT_TRUE(c) << hex << ": " << c.error().message;
    return c.value_or(Capability(cap::Custom{{"<refused>"}}));
  };
  EXPECT_EQ(ok("00"), Capability(cap::MessagesRead{}));
  EXPECT_EQ(ok("81a94d656d62657242616ec0"), Capability(cap::MemberBan{}));
  EXPECT_EQ(ok("c4094d656d62657242616e"), Capability(cap::MemberBan{}));
  EXPECT_EQ(ok("8104a16f"), Capability(cap::OutletCall{{"o"}}));
  EXPECT_EQ(ok("81a6437573746f6da0"), Capability(cap::Custom{{""}}));
  EXPECT_EQ(*record::from_json<Capability>(R"({"MemberBan":null})"), Capability(cap::MemberBan{}));
  EXPECT_EQ(*record::from_json<Capability>(R"({"OutletQuery":"Not Checked"})"),
            Capability(cap::OutletQuery{{"Not Checked"}}));
}

TEST(CapabilityEncoding, RefusesWhatIsNoCapability) {
  const std::vector<std::string> bad{
      "16",                                 // index 22
      "aa4f75746c657443616c6c",             // "OutletCall" without its id
      "81a94d656d62657242616ea178",         // {"MemberBan": "x"}
      "82a94d656d62657242616ec0a0c0",       // two entries
      "ad6d657373616765733a72656164",       // "messages:read" (colon spelling)
      "ac6d6573736167657352656164",         // "messagesRead" (letter case)
      "c3",                                 // true
      "91a0",                               // an array
  };
  for (const auto& hex : bad) {
    EXPECT_FALSE(record::from_msgpack<Capability>(*util::hex_decode(hex))) << hex;
  }
  auto unknown = record::from_msgpack<Capability>(*util::hex_decode("a3466f6f"));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find("unknown variant `Foo`, expected one of `MessagesRead`"), std::string::npos)
      << unknown.error().message;
}

  struct Holder {
    roles::CapabilitySet set;
    static constexpr std::string_view record_name = "Holder";
    static constexpr auto fields() {
      return std::tuple{record::field("set", &Holder::set, qor::protocol::field_codecs::sorted_set_codec{})};
    }
  };

TEST(CapabilityEncoding, EqualSetsEncodeIdenticallyInSortedOrder) {
  std::vector<Capability> caps{cap::OutletCall{{"b"}}, cap::MessagesWrite{}, cap::Custom{{"z"}},
                               cap::OutletCall{{"a"}}, cap::Bridging{},     cap::MessagesRead{}};
  Holder forward, backward;
  for (auto it = caps.begin(); it != caps.end(); ++it) forward.set.insert(*it);
  for (auto it = caps.rbegin(); it != caps.rend(); ++it) backward.set.insert(*it);
  auto a = record::to_msgpack(forward, {record::Form::Positional});
  auto b = record::to_msgpack(backward, {record::Form::Positional});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*record::to_json_string(forward),
            R"({"set":["Bridging","MessagesRead","MessagesWrite",{"Custom":"z"},{"OutletCall":"a"},{"OutletCall":"b"}]})");
  auto back = record::from_msgpack<Holder>(*a);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->set, forward.set);
}

}  // namespace
