#include "protocol/outlets/policy_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qor::clock::ManualClock;
using qor::did::DID;
using namespace qor::protocol::context::outlets::interface;
namespace roles = qor::protocol::context::roles;
namespace cap = roles::capability;

constexpr std::uint64_t T0_POLICY_CHECKS = 1'700'000'000'000ULL;
const DID CALLER("did:dht:caller");

OutletInterface with(std::optional<OutboundPolicy> out, std::optional<InboundPolicy> in, std::string outlet = "o") {
  OutletInterface i;
  i.source_context = "s";
  i.target_context = "t";
  i.outlet_id = std::move(outlet);
  i.approved_by_source = i.approved_by_target = true;
  i.outbound_policy = std::move(out);
  i.inbound_policy = std::move(in);
  return i;
}

roles::ContextRoleState holding(std::initializer_list<roles::Capability> caps) {
  roles::ContextRoleState state;
  state.member_capabilities[CALLER.as_str()] = roles::CapabilitySet(caps);
  return state;
}

TEST(OutboundCallerCheck, CapabilityThenAllowedCallers) {
  const auto holder = holding({cap::OutletInterface{}});
  const auto lacking = holding({cap::RoleAssign{}});
  const OutboundPolicy others{{DID("did:dht:other"), DID("DID:DHT:CALLER")}, 1, 1, true};
  const OutboundPolicy listed{{DID("did:dht:other"), CALLER}, 1, 1, true};
  struct Case {
    const char* name;
    std::vector<OutletInterface> interfaces;
    const roles::ContextRoleState& roles;
    std::optional<std::uint32_t> code;
  };
  const Case cases[] = {
      {"no interface", {}, holder, std::nullopt},
      {"no policy", {with(std::nullopt, std::nullopt)}, holder, std::nullopt},
      {"empty list", {with(OutboundPolicy{{}, 1, 1, true}, std::nullopt)}, holder, std::nullopt},
      {"listed", {with(listed, std::nullopt)}, holder, std::nullopt},
      {"listed but lacking the capability", {with(listed, std::nullopt)}, lacking, 13010},
      {"no interface still needs the capability", {}, lacking, 13010},
      {"only a letter-case twin listed", {with(others, std::nullopt)}, holder, 13011},
      {"first interface of the id decides", {with(std::nullopt, std::nullopt), with(others, std::nullopt)}, holder, std::nullopt},
      {"other outlets ignored", {with(others, std::nullopt, "p")}, holder, std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = validate_outbound_caller(c.interfaces, c.roles, CALLER, "o");
    if (!c.code) {
      EXPECT_TRUE(out.has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error().code, *c.code) << c.name;
    EXPECT_EQ(out.error().kind, InterfaceRefusal::Kind::PermissionDenied);
  }
  auto lacks = validate_outbound_caller({}, lacking, CALLER, "o");
  EXPECT_EQ(lacks.error().message(), "permission denied: QOR-SAGA-13010: caller 'did:dht:caller' lacks "
                                     "outlet:interface capability for cross-context invocation");
  std::vector<OutletInterface> list{with(others, std::nullopt)};
  EXPECT_EQ(validate_outbound_caller(list, holder, CALLER, "o").error().text,
            "QOR-SAGA-13011: caller 'did:dht:caller' not in outbound allowed_callers for outlet 'o'");
}

TEST(InboundPolicyCheck, RolesThenSpendingToken) {
  const InboundPolicy admins{{"admin"}, 60, 1, true};
  const InboundPolicy open{{}, 60, 1, false};
  struct Case {
    const char* name;
    InboundPolicy policy;
    std::optional<std::string> role;
    bool ucan;
    const char* text;  // nullptr: passes
  };
  const Case cases[] = {
      {"empty list, no role", open, std::nullopt, false, nullptr},
      {"listed role with token", admins, "admin", true, nullptr},
      {"letter case counts", admins, "Admin", true,
       "QOR-SAGA-13025: caller role 'Admin' is not in inbound allowed_source_roles for outlet 'o'"},
      {"no role", admins, std::nullopt, true,
       "QOR-SAGA-13025: caller role <none> is not in inbound allowed_source_roles for outlet 'o'"},
      {"role refusal before the token", admins, "member", false,
       "QOR-SAGA-13025: caller role 'member' is not in inbound allowed_source_roles for outlet 'o'"},
      {"token missing", admins, "admin", false,
       "QOR-SAGA-13015: inbound policy requires a spending UCAN but none was carried for outlet 'o'"},
  };
  for (const auto& c : cases) {
    std::vector<OutletInterface> list{with(std::nullopt, c.policy)};
    auto out = check_inbound_policy(list, "o", c.role, c.ucan);
    if (c.text == nullptr) {
      EXPECT_TRUE(out.has_value()) << c.name;
    } else {
      ASSERT_FALSE(out.has_value()) << c.name;
      EXPECT_EQ(out.error().text, c.text) << c.name;
      EXPECT_EQ(out.error().message(), std::string("permission denied: ") + c.text);
    }
  }
  std::vector<OutletInterface> none{with(std::nullopt, std::nullopt)};
  EXPECT_TRUE(check_inbound_policy(none, "o", std::nullopt, false));
}

TEST(InboundRateLimit, CeilingThenLazyLimit) {
  ManualClock clock(T0_POLICY_CHECKS);
  std::vector<OutletInterface> list{with(std::nullopt, InboundPolicy{{}, 501, 1, false})};
  for (int i = 0; i < 2; ++i) {
    auto out = consume_inbound_interface_rate_limit(list, "o", clock);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().code, 13027u);
    EXPECT_EQ(out.error().text,
              "QOR-SAGA-13027: interface inbound rate 501/min for outlet 'o' exceeds the cache-eviction-safe ceiling "
              "(500/min): its dedup-TTL-window volume would approach the nonce-dedup capacity and erode the "
              "replay bound");
    EXPECT_FALSE(list[0].inbound_rate_limit);
  }
  list[0].inbound_policy->max_calls_per_minute = 500;
  EXPECT_TRUE(consume_inbound_interface_rate_limit(list, "o", clock));
  ASSERT_TRUE(list[0].inbound_rate_limit);
  EXPECT_EQ(list[0].inbound_rate_limit->max_calls, 500u);

  // 60 a minute: 60 by count, 5 more as bursts, then 13026 with the wait in ms.
  list = {with(std::nullopt, InboundPolicy{{}, 60, 1, false})};
  for (int i = 0; i < 65; ++i) ASSERT_TRUE(consume_inbound_interface_rate_limit(list, "o", clock)) << i;
  EXPECT_EQ(*list[0].inbound_rate_limit, (RateLimit{60, {60, 0}, 60, T0_POLICY_CHECKS, 5, {1, 0}, 5, T0_POLICY_CHECKS}));
  clock.advance_millis(20'500);
  auto refused = consume_inbound_interface_rate_limit(list, "o", clock);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, 13026u);
  EXPECT_EQ(refused.error().retry_after_ms, 40'000u);
  EXPECT_EQ(refused.error().message(),
            "QOR-ECON-12090: rate limit exceeded on outlet_interface_inbound: QOR-SAGA-13026: per-interface "
            "INBOUND rate limit exceeded at Prepare-B for outlet 'o' (retry after 40s)");
  // A later policy figure does not resize a limit that exists.
  list[0].inbound_policy->max_calls_per_minute = 100;
  EXPECT_FALSE(consume_inbound_interface_rate_limit(list, "o", clock));
  EXPECT_EQ(list[0].inbound_rate_limit->max_calls, 60u);

  std::vector<OutletInterface> no_policy{with(std::nullopt, std::nullopt)};
  EXPECT_TRUE(consume_inbound_interface_rate_limit(no_policy, "o", clock));
  EXPECT_FALSE(no_policy[0].inbound_rate_limit);
}

TEST(OutboundRateLimit, InterfaceWideThenPerCaller) {
  ManualClock clock(T0_POLICY_CHECKS);
  OutletInterface i = with(std::nullopt, std::nullopt);
  i.rate_limit = RateLimit{2, {60, 0}, 0, T0_POLICY_CHECKS, 0, {1, 0}, 0, T0_POLICY_CHECKS};
  i.per_caller_rate_limit = PerCallerRateLimit{1, {30, 0}, 0, {1, 0}, {}};
  std::vector<OutletInterface> list{i};
  EXPECT_TRUE(consume_outbound_interface_rate_limit(list, CALLER, "o", clock));
  clock.advance_millis(1);
  auto per_caller = consume_outbound_interface_rate_limit(list, CALLER, "o", clock);
  ASSERT_FALSE(per_caller.has_value());
  EXPECT_EQ(per_caller.error().code, 13024u);
  EXPECT_EQ(per_caller.error().scope, "outlet_interface_caller");
  EXPECT_EQ(per_caller.error().retry_after_ms, 30'000u);
  EXPECT_EQ(per_caller.error().text, "QOR-SAGA-13024: per-caller rate limit exceeded for caller "
                                     "'did:dht:caller' on outlet 'o' (retry after 30s)");
  EXPECT_EQ(list[0].rate_limit->current_count, 2u);  // the interface-wide unit is kept
  auto wide = consume_outbound_interface_rate_limit(list, DID("did:dht:other"), "o", clock);
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().code, 13023u);
  EXPECT_EQ(wide.error().message(), "QOR-ECON-12090: rate limit exceeded on outlet_interface: QOR-SAGA-13023: "
                                    "per-interface rate limit exceeded for outlet 'o' (retry after 60s)");
  EXPECT_FALSE(list[0].per_caller_rate_limit->callers.contains(DID("did:dht:other")));
  EXPECT_TRUE(consume_outbound_interface_rate_limit(list, CALLER, "unknown", clock));
}

}  // namespace
