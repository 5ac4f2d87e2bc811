#include "protocol/bridge/shadow.h"

#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace qor::protocol::bridge;

ShadowCreationParams shadow(std::string id, std::string bridge, std::string handle,
                            std::vector<std::string> members = {}) {
  return {std::move(id), std::move(bridge), std::move(handle), std::move(members), 50, BridgeMode::Puppet, {}};
}

TEST(Shadow, CreationRecordsIdentityEventAndKey) {
  ShadowRegistry reg("ctx");
  auto made = create_shadow(reg, reg.sender_keys, shadow("s1", "B", "@ann"));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->first, (ShadowIdentity{"s1", "@ann", "B", "observer", 50, ShadowProvenanceStatus::Shadow}));
  EXPECT_EQ(made->second, (ShadowCreationEvent{"s1", "@ann", "B", "observer", "ctx", 50, BridgeMode::Puppet}));
  EXPECT_EQ(reg.shadows, std::vector<ShadowIdentity>{made->first});
  EXPECT_EQ(reg.creation_events, std::vector<ShadowCreationEvent>{made->second});
  const auto* key = reg.sender_keys.get("ctx", "s1");
  ASSERT_NE(key, nullptr);
  EXPECT_NE(key->bytes(), (std::array<std::uint8_t, 32>{}));
}

TEST(Shadow, RefusalsInRuleOrderChangeNothing) {
  ShadowRegistry reg("ctx");
  reg.max_shadows_per_bridge = 2;
  ASSERT_TRUE(create_shadow(reg, reg.sender_keys, shadow("s1", "B", "@a")));
  ASSERT_TRUE(create_shadow(reg, reg.sender_keys, shadow("s2", "B", "@b")));
  const auto key_before = *reg.sender_keys.get("ctx", "s1");
  auto limited = shadow("s9", "C", "@z");
  limited.bridge_max_shadows = 0;
  struct Case {
    ShadowCreationParams params;
    std::string text;
  };
  const Case cases[] = {
      {shadow("did:dht:m", "B", "@x", {"did:dht:m"}),
       "shadow identity collision: shadow ID did:dht:m collides with existing context member DID"},
      {shadow("s1", "C", "@new"), "shadow already exists: s1"},
      {shadow("s3", "B", "@a"), "duplicate platform handle @a on bridge B"},
      {shadow("s3", "B", "@c"), "capacity exceeded: per-bridge shadow limit (2) reached for bridge B"},
      // the connector's approved limit is enforced too
      {limited, "capacity exceeded: per-bridge shadow limit (0) reached for bridge C"},
  };
  for (const auto& c : cases) {
    auto r = create_shadow(reg, reg.sender_keys, c.params);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
  }
  EXPECT_EQ(reg.shadows.size(), 2u);
  EXPECT_EQ(reg.creation_events.size(), 2u);
  EXPECT_EQ(*reg.sender_keys.get("ctx", "s1"), key_before);
  EXPECT_EQ(reg.sender_keys.get_all("ctx").size(), 2u);
  // same handle on another bridge is fine
  EXPECT_TRUE(create_shadow(reg, reg.sender_keys, shadow("s4", "C", "@a")));

  ShadowRegistry closed("ctx");
  closed.max_total_shadows = 0;
  EXPECT_EQ(create_shadow(closed, closed.sender_keys, shadow("s", "B", "@a")).error().text(),
            "capacity exceeded: total shadow limit (0) reached");
}

TEST(ShadowRegistryMap, GetOrCreateKeepsOneRegistryPerContext) {
  ShadowRegistryMap map;
  {
    auto reg = map.get_or_create(std::string(DEFAULT_SHADOW_CONTEXT));
    EXPECT_EQ(reg->context_id, "ctx-shadow");
    EXPECT_EQ(reg->max_shadows_per_bridge, 10'000u);
    EXPECT_EQ(reg->max_total_shadows, 100'000u);
    EXPECT_TRUE(reg->sender_keys.get_all("ctx-shadow").empty());
    ASSERT_TRUE(create_shadow(*reg, reg->sender_keys, shadow("s1", "B", "@a")));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&map, t] {
      for (int i = 0; i < 25; ++i) {
        auto reg = map.get_or_create("ctx-shadow");
        auto id = "t" + std::to_string(t) + "-" + std::to_string(i);
        (void)create_shadow(*reg, reg->sender_keys, shadow(id, "B", id));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(map.get_or_create("ctx-shadow")->shadows.size(), 101u);
}

}  // namespace
