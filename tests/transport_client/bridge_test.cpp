// Bridge registrations sent by the client, bound to the relay they go to,
// against the project's relay on loopback.
#include <gtest/gtest.h>

#include "fixture.h"
#include "transport/client/bridge.h"
#include "transport/relay/bridge.h"

namespace {
using namespace client_test;

std::uint64_t bridge_now_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(BridgeRegistration, BoundToTheRelayItIsSentTo) {
  auto kp = primitives::ed25519_generate();
  const auto now = bridge_now_secs();
  auto reg = bound_bridge_registration(kp.secret.view(), "relay.test", now).value();
  EXPECT_EQ(reg.target_relay_hint, "relay.test");
  EXPECT_TRUE(relay::verify_bridge_registration(reg, now, {{"relay.test"}, true}));
  // Another relay, even one that still takes unbound proofs, finds no valid proof.
  EXPECT_FALSE(relay::verify_bridge_registration(reg, now, {{"other.test"}, false}));
  EXPECT_FALSE(bound_bridge_registration(kp.secret.view(), "", now));
  EXPECT_FALSE(bound_bridge_registration(kp.public_key, "relay.test", now));

  auto cfg = open_config();
  cfg.bridge_enabled = true;
  cfg.bridge_relay_names = {"relay.test"};
  cfg.require_bound_bridge_proofs = true;
  TestRelay relay(cfg);
  auto client = NativeRelayClient::connect_with_bearer(relay.url()).value();
  auto accepted = register_bridge(client, kp.secret.view(), bridge_now_secs(), "relay.test");
  EXPECT_TRUE(accepted) << accepted.error().to_string();
  auto other = primitives::ed25519_generate();
  auto refused = register_bridge(client, other.secret.view(), bridge_now_secs(), "other.test");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("relay error 4034"), std::string::npos) << refused.error().to_string();
  // The default name is the URL the client connected to, which this relay does not answer to.
  EXPECT_FALSE(register_bridge(client, other.secret.view(), bridge_now_secs()));
}

}  // namespace
