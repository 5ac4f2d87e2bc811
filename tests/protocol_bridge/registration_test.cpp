#include "protocol/bridge/registration.h"

#include <gtest/gtest.h>

namespace {

using namespace qor::protocol::bridge;
using namespace qor::protocol::bridge::registration;
using K = BridgeRegistrationError::Kind;

const DID OP = DID::from("did:dht:operator");
const DID GOV = DID::from("did:dht:governance");
const DID STRANGER = DID::from("did:dht:stranger");
const ApproverSet APPROVERS({GOV.as_str(), OP.as_str()});

BridgeRegistrationRequest request(std::string id, std::string ctx = "ctx") {
  BridgeRegistrationRequest r;
  r.bridge_id = std::move(id);
  r.operator_did = OP;
  r.platform = "discord";
  r.context_id = std::move(ctx);
  r.mode = BridgeMode::Cooperative;
  r.max_shadows = 25;
  r.requested_at = 100;
  return r;
}

std::vector<std::string> pending_ids(const BridgeRegistry& reg) {
  std::vector<std::string> out;
  for (const auto& r : reg.pending_requests) out.push_back(r.bridge_id);
  return out;
}

TEST(BridgeRegistration, RegisterThenApprove) {
  BridgeRegistry reg("ctx");
  auto requested = register_bridge(reg, request("b1"));
  ASSERT_TRUE(requested);
  auto approved = approve_registration(reg, "b1", GOV, 200, APPROVERS);
  ASSERT_TRUE(approved) << approved.error().text();
  const auto& [connector, event] = *approved;
  EXPECT_EQ(connector, (BridgeConnector{"b1", OP, "discord", BridgeMode::Cooperative, BridgeStatus::Active, "ctx", 200, 25}));
  ASSERT_EQ(reg.events.size(), 2u);
  EXPECT_EQ(reg.events[0], (BridgeRegistrationEvent{"b1", OP, OP, "ctx", {BridgeRegistrationAction::Kind::Requested, {}}, 100}));
  EXPECT_EQ(reg.events[1], event);
  EXPECT_EQ(event, (BridgeRegistrationEvent{"b1", OP, GOV, "ctx", {BridgeRegistrationAction::Kind::Approved, {}}, 200}));
  EXPECT_TRUE(reg.pending_requests.empty());
  EXPECT_EQ(reg.connectors, std::vector<BridgeConnector>{connector});
}

TEST(BridgeRegistration, RefusalsLeaveTheRegistryAsItWas) {
  BridgeRegistry reg("ctx");
  ASSERT_TRUE(register_bridge(reg, request("done")));
  ASSERT_TRUE(approve_registration(reg, "done", GOV, 1, APPROVERS));
  ASSERT_TRUE(register_bridge(reg, request("A")));
  ASSERT_TRUE(register_bridge(reg, request("B")));
  ASSERT_TRUE(register_bridge(reg, request("C")));
  const auto events_before = reg.events;

  struct Case {
    std::function<tl::expected<void, BridgeRegistrationError>()> call;
    std::string text;
  };
  auto reg_call = [&](BridgeRegistrationRequest r) {
    return [&reg, r] { return register_bridge(reg, r).map([](auto&&) {}); };
  };
  auto approve_call = [&](std::string id, DID who) {
    return [&reg, id, who] { return approve_registration(reg, id, who, 9, APPROVERS).map([](auto&&) {}); };
  };
  const Case cases[] = {
      {reg_call(request("X", "CTX")), "context mismatch: registry serves ctx, request targets CTX"},
      {reg_call(request("A")), "bridge already registered: A"},
      {reg_call(request("done")), "bridge already registered: done"},
      {approve_call("done", GOV), "no pending registration request for bridge: done"},
      {approve_call("nope", GOV), "no pending registration request for bridge: nope"},
      // holding no approval right is refused, whoever asks
      {approve_call("B", STRANGER),
       "approver does not hold the right to approve bridges in context ctx: did:dht:stranger"},
  };
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
  }
  EXPECT_EQ(pending_ids(reg), (std::vector<std::string>{"A", "B", "C"}));

  // Self-approval keeps the request pending, now last; the operator's own
  // approval right does not help.
  auto self = approve_registration(reg, "A", OP, 9, APPROVERS);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error(), (BridgeRegistrationError{K::SelfApproval, OP.as_str(), {}}));
  EXPECT_EQ(self.error().text(), "approver cannot be the same as operator: did:dht:operator");
  EXPECT_EQ(pending_ids(reg), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(reg.events, events_before);
  EXPECT_EQ(reg.connectors.size(), 1u);
}

TEST(BridgeEnums, NamesAreExact) {
  EXPECT_EQ(bridge_mode_from_name("Cooperative"), BridgeMode::Cooperative);
  EXPECT_FALSE(bridge_mode_from_name("relay"));
  EXPECT_EQ(to_name(BridgeStatus::Suspended), "Suspended");
  EXPECT_EQ(shadow_status_from_name("Claimed"), ShadowProvenanceStatus::Claimed);
}

}  // namespace
