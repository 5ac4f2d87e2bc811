#include "protocol/discovery/scope_registry.h"

#include <gtest/gtest.h>

namespace {

using namespace qor::protocol::discovery;
using qor::clock::ManualClock;

const DID ALICE_SCOPE_REGISTRY = DID::from("did:dht:alice");
const DID BOB_SCOPE_REGISTRY = DID::from("did:dht:bob");

ScopeRegisterParams params(std::string name, ScopeTarget target = {"ctx_A-1", {"wss://r"}},
                           std::optional<ScopeMetadata> metadata = {}) {
  return {std::move(name), std::move(target), std::move(metadata)};
}

TEST(ScopeRegistry, RefusalsWithTheirTexts) {
  const std::string NAME_CHARS = "local-part contains invalid characters: only [a-z0-9._-] allowed";
  const std::vector<std::string> eleven(11, "wss://r");
  struct Case {
    ScopeRegisterParams params;
    std::string error;
  };
  const Case cases[] = {
      {params(""), "invalid scope name: address is empty"},
      {params(std::string(65, 'a')), "invalid scope name: local-part exceeds maximum length of 64 characters"},
      {params("Abc"), "invalid scope name: " + NAME_CHARS},
      {params("a.b"), "invalid scope name: " + NAME_CHARS},
      {params("a_b"), "invalid scope name: " + NAME_CHARS},
      {params("-ab"), "invalid scope name: local-part must not start or end with a hyphen or period"},
      {params("ab-"), "invalid scope name: local-part must not start or end with a hyphen or period"},
      {params("ok", {"", {"wss://r"}}), "validation error: context_id must not be empty"},
      {params("ok", {std::string(257, 'a'), {"wss://r"}}), "validation error: context_id exceeds 256 characters"},
      {params("ok", {"a.b", {"wss://r"}}),
       "validation error: context_id contains invalid characters: expected alphanumeric, hyphens, or underscores"},
      {params("ok", {"c", {}}), "validation error: relay_urls must contain at least one URL"},
      {params("ok", {"c", eleven}), "validation error: relay_urls exceeds maximum count of 10"},
      {params("ok", {"c", {"wss://" + std::string(2043, 'a')}}), "validation error: relay URL exceeds 2048 characters"},
      {params("ok", {"c", {"wss://a\tb"}}), "validation error: relay URL contains control characters"},
      {params("ok", {"c", {"wss://ok", "WSS://r"}}),
       "validation error: relay URL must use ws://, wss://, http://, or https:// scheme"},
      {params("ok", {"c", {"wss://r"}}, ScopeMetadata{std::string(1025, 'd'), {}}),
       "validation error: description exceeds maximum length of 1024 characters"},
      {params("ok", {"c", {"wss://r"}}, ScopeMetadata{{}, std::vector<std::string>(21, "t")}),
       "validation error: tags exceed maximum count of 20"},
      {params("ok", {"c", {"wss://r"}}, ScopeMetadata{{}, std::vector<std::string>{std::string(65, 't'), ""}}),
       "validation error: tag exceeds maximum length of 64 characters"},
      {params("ok", {"c", {"wss://r"}}, ScopeMetadata{{}, std::vector<std::string>{"a", ""}}),
       "validation error: tag must not be empty"},
  };
  ManualClock clock;
  ScopeRegistry reg("host");
  for (const auto& c : cases) {
    auto r = reg.register_scope(c.params, ALICE_SCOPE_REGISTRY, clock);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }
  EXPECT_TRUE(reg.entries().empty());
  // the same name rules guard lookup and deregister
  EXPECT_EQ(reg.lookup("Bad").error().kind, ScopeRegistryError::Kind::InvalidName);
  EXPECT_EQ(reg.deregister("", ALICE_SCOPE_REGISTRY).error().text(), "invalid scope name: address is empty");
}

TEST(ScopeRegistry, AcceptsBoundaryValues) {
  ManualClock clock;
  ScopeRegistry reg("host");
  const std::vector<std::string> ten(10, "ws://");
  EXPECT_TRUE(reg.register_scope(params(std::string(64, 'a'), {"A_b-9", ten}), ALICE_SCOPE_REGISTRY, clock));
  EXPECT_TRUE(reg.register_scope(params("a--b", {"c", {"https://x\x7F\x80"}},
                                        ScopeMetadata{std::string(1024, 'd'), std::vector<std::string>(20, "t")}),
                                 ALICE_SCOPE_REGISTRY, clock));
}

TEST(ScopeRegistry, OwnerUpdatesOthersConflict) {
  ManualClock clock(1'000);
  ScopeRegistry reg("host");
  auto first = reg.register_scope(params("news"), ALICE_SCOPE_REGISTRY, clock).value();
  EXPECT_EQ(first.status, ScopeRegisterStatus::Registered);
  EXPECT_EQ(first.entry_id, "scope-1");
  clock.advance_secs(5);
  auto update = reg.register_scope(params("news", {"other", {"wss://x"}}), ALICE_SCOPE_REGISTRY, clock).value();
  EXPECT_EQ(update.status, ScopeRegisterStatus::Updated);
  EXPECT_EQ(update.entry_id, "scope-1");
  auto entry = reg.lookup("news").value().results.at(0);
  EXPECT_EQ(entry.registered_at, 6u);
  EXPECT_EQ(entry.target.context_id, "other");
  auto conflict = reg.register_scope(params("news"), BOB_SCOPE_REGISTRY, clock).value();
  EXPECT_EQ(conflict.status, ScopeRegisterStatus::Conflict);
  EXPECT_FALSE(conflict.entry_id);
  EXPECT_EQ(reg.register_scope(params("second"), BOB_SCOPE_REGISTRY, clock).value().entry_id, "scope-2");
  EXPECT_FALSE(reg.deregister("news", BOB_SCOPE_REGISTRY).value());
  EXPECT_TRUE(reg.deregister("news", ALICE_SCOPE_REGISTRY).value());
  EXPECT_TRUE(reg.lookup("news").value().results.empty());
}

TEST(ScopeRegistry, FullRegistryStillTakesUpdates) {
  ManualClock clock;
  ScopeRegistry reg("host");
  for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(reg.register_scope(params("s" + std::to_string(i)), ALICE_SCOPE_REGISTRY, clock));
  auto full = reg.register_scope(params("fresh"), ALICE_SCOPE_REGISTRY, clock);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), "validation error: scope registry capacity exceeded (max 10,000 entries)");
  EXPECT_EQ(reg.register_scope(params("s7"), ALICE_SCOPE_REGISTRY, clock).value().status, ScopeRegisterStatus::Updated);
}

TEST(ScopeRegistry, JsonForms) {
  ManualClock clock(2'000);
  ScopeRegistry reg("host");
  auto r = reg.register_scope(params("news", {"c", {"wss://r"}}, ScopeMetadata{"d", {}}), ALICE_SCOPE_REGISTRY, clock).value();
  EXPECT_EQ(to_json(r).dump(), R"({"status":"registered","entry_id":"scope-1"})");
  EXPECT_EQ(to_json(reg.lookup("news").value()).dump(),
            R"({"results":[{"name":"news","target":{"context_id":"c","relay_urls":["wss://r"]},)"
            R"("owner_did":"did:dht:alice","registered_at":2,"metadata":{"description":"d","tags":null},)"
            R"("entry_id":"scope-1"}]})");
}

}  // namespace
