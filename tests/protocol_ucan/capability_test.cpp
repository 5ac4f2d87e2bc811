#include "protocol/ucan/capability.h"

#include <gtest/gtest.h>

#include <vector>

namespace qor::protocol::crypto::ucan::capability {
namespace {

CapabilityUri parse(std::string_view text) { return CapabilityUri::from_str(text).value(); }

TEST(ContextCapabilityUri, Parsing) {
  struct Case {
    std::string text;
    std::optional<std::string> context;
    std::string resource, action;
  } ok[] = {
      {"qor:ctx:*/messages:read", std::nullopt, "messages", "read"},
      {"qor:ctx:**/messages:read", "**", "messages", "read"},
      {"qor:ctx:a:b/messages:read", "a:b", "messages", "read"},
      {"qor:ctx:c1/files/doc:read", "c1", "files/doc", "read"},
      {"qor:ctx:c1/messages:read:all", "c1", "messages", "read:all"},
  };
  for (const auto& c : ok) {
    auto uri = parse(c.text);
    EXPECT_EQ(uri.context_id(), c.context) << c.text;
    EXPECT_EQ(uri.resource(), c.resource) << c.text;
    EXPECT_EQ(uri.action(), c.action) << c.text;
    EXPECT_EQ(uri.to_string(), c.text);
  }
  EXPECT_EQ(parse("qor:ctx:c1/messages:read").capability_name(), "messages:read");

  struct Bad {
    std::string text, error;
  } bad[] = {
      {"QOR:ctx:c1/messages:read", "missing 'qor:ctx:' prefix in 'QOR:ctx:c1/messages:read'"},
      {"qor:ctx", "missing 'qor:ctx:' prefix in 'qor:ctx'"},
      {"qor:ctx:c1", "missing '/' separator between context ID and capability in 'qor:ctx:c1'"},
      {"qor:ctx:/messages:read", "empty context ID in 'qor:ctx:/messages:read'"},
      {"qor:ctx:c1/:read", "empty resource in 'qor:ctx:c1/:read'"},
      {"qor:ctx:c1/messages:", "empty action in 'qor:ctx:c1/messages:'"},
      {"qor:ctx:c1/messages", "missing ':' separator between resource and action in 'qor:ctx:c1/messages'"},
  };
  for (const auto& c : bad) {
    auto uri = CapabilityUri::from_str(c.text);
    ASSERT_FALSE(uri) << c.text;
    EXPECT_EQ(uri.error().to_string(), "invalid capability URI: " + c.error);
  }
}

TEST(ContextCapabilityUri, Matching) {
  const auto required = parse("qor:ctx:c1/messages:read");
  auto granted = [](std::vector<std::string> texts) {
    std::vector<CapabilityUri> out;
    for (const auto& t : texts) out.push_back(parse(t));
    return out;
  };
  EXPECT_TRUE(check_capability_match(granted({"qor:ctx:*/messages:*"}), required));
  EXPECT_TRUE(check_capability_match(granted({"qor:ctx:c2/messages:read", "qor:ctx:c1/messages:read"}), required));
  EXPECT_FALSE(check_capability_match(granted({"qor:ctx:c1/messages:read"}), parse("qor:ctx:*/messages:read")));
  EXPECT_FALSE(check_capability_match(granted({"qor:ctx:c1/*:read"}), required));
  EXPECT_EQ(check_capability_match({}, required).error().to_string(),
            "capability not granted: qor:ctx:c1/messages:read");

  // Built with the context "*": a named context that prints like the wildcard.
  const auto star = CapabilityUri::make("*", "messages", "read");
  EXPECT_FALSE(star == parse("qor:ctx:*/messages:read"));
  EXPECT_TRUE(check_capability_match(granted({"qor:ctx:*/messages:read"}), star));
  const std::vector<CapabilityUri> named_star{CapabilityUri::make("*", "messages", "read")};
  EXPECT_TRUE(check_capability_match(named_star, star));
}

TEST(ContextCapabilityUri, OutletStemAndCeiling) {
  auto att = [](std::vector<std::string> withs) {
    std::vector<Attenuation> out;
    for (auto& w : withs) out.push_back({std::move(w), "invoke"});
    return out;
  };
  EXPECT_EQ(att_set_has_outlet_stem(att({"bad", "qor:ctx:c/outlet_call:x"})).error().to_string(),
            "malformed token: unparseable capability URI 'bad' while classifying outlet scope: invalid capability URI: "
            "missing 'qor:ctx:' prefix in 'bad'");
  EXPECT_TRUE(att_set_has_outlet_stem(att({"qor:ctx:c/outlet_call:x", "bad"})).value());
  EXPECT_TRUE(att_set_has_outlet_stem(att({"qor:ctx:c/outlet_query:x"})).value());
  EXPECT_FALSE(att_set_has_outlet_stem(att({"qor:ctx:c/outlet_calls:x", "qor:ctx:c/outlet:x"})).value());

  const std::vector<CapabilityUri> read{parse("qor:ctx:c/messages:read")};
  const std::vector<CapabilityUri> any_action{parse("qor:ctx:c/messages:*")};
  EXPECT_TRUE(verify_ceiling_compliance(read, {"messages:*"}));
  EXPECT_EQ(verify_ceiling_compliance(any_action, {"messages:read"}).error().to_string(),
            "capability outside ceiling: messages:*");
  EXPECT_FALSE(verify_ceiling_compliance(read, {}));
  EXPECT_TRUE(verify_ceiling_compliance({}, {}));
}

}  // namespace
}  // namespace qor::protocol::crypto::ucan::capability
