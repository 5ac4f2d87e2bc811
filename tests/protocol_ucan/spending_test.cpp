#include "protocol/ucan/spending.h"

#include <gtest/gtest.h>

#include "minting.h"

namespace qor::protocol::crypto::ucan::spending {
namespace {

using testing::NOW;
using testing::World;
using Json = nlohmann::json;

Json capability(std::uint64_t per_action = 100, std::vector<std::string> adapters = {}) {
  return Json{{"spending_capability",
               {{"max_per_action", per_action},
                {"max_total", 1000},
                {"currency", {85, 83, 68, 0}},
                {"time_window", {{"secs", 3600}, {"nanos", 0}}},
                {"allowed_adapters", adapters}}},
              {"qor_key_scope", "#active"}};
}

template <class T>
std::string text_spending(const tl::expected<T, SpendingError>& r) {
  return r ? "ok" : r.error().to_string();
}

struct SpendingFixture : ::testing::Test {
  World w;
  nonce::NonceTracker nonces{"c1", w.clock};
  revoke::RevocationList revoked{"c1"};
  validate::InMemoryProofResolver no_proofs;

  UcanToken token(std::vector<std::string> with = {"qor:spending:c1"}, Json fct = capability(),
                  std::uint64_t exp = NOW + 3600, std::string aud = "payer") {
    return w.mint({.iss = "payer", .aud = aud, .with = with, .exp = exp, .fct = fct, .can = "spend"});
  }
  tl::expected<SpendingCapability, SpendingError> check(const UcanToken& t) {
    return validate_spending_ucan_signed(t, "c1", w.party("payer").did, std::nullopt, w.dids, nonces, revoked,
                                         no_proofs, 300, *w.clock);
  }
};

TEST(SpendingScope, Parsing) {
  EXPECT_EQ(SpendingScope::parse("qor:spending:*").value(), SpendingScope{});
  EXPECT_EQ(SpendingScope::parse("qor:spending:abc").value().context_id, "abc");
  EXPECT_EQ(SpendingScope::parse("qor:spending:**").value().context_id, "**");
  for (const std::string bad : {"qor:spending:", "", "qor:spend:x", "QOR:spending:x"})
    EXPECT_EQ(text_spending(SpendingScope::parse(bad)), "invalid spending resource URI: " + bad);
}

TEST_F(SpendingFixture, SignedTokenValidatesAndCommitsItsNonceOnlyAfterTheAction) {
  auto t = token();
  auto cap = check(t);
  ASSERT_TRUE(cap) << cap.error().to_string();
  EXPECT_EQ(cap->max_per_action, 100u);
  EXPECT_EQ(cap->currency.as_str(), "USD");
  EXPECT_TRUE(check(t));  // only probed so far
  ASSERT_TRUE(commit_spending_ucan_nonce(t, nonces));
  EXPECT_EQ(text_spending(check(t)), "UCAN error: nonce reused: " + t.payload.nnc);
  EXPECT_EQ(text_spending(commit_spending_ucan_nonce(t, nonces)), "UCAN error: nonce reused: " + t.payload.nnc);
}

TEST_F(SpendingFixture, Refusals) {
  const std::string payer = w.party("payer").did;
  auto revoked_token = token();
  revoked.mark_pending(revoke::compute_revocation_cid(revoked_token.raw));
  struct Case {
    UcanToken token;
    std::string error;
  } cases[] = {
      {token({"qor:spending:c1"}, capability(), NOW + 3600, "shop"),
       "UCAN error: audience mismatch: expected " + payer + ", got " + w.party("shop").did},
      {w.mint({.iss = "shop", .aud = "payer", .with = {"qor:spending:c1"}, .fct = capability(), .can = "spend"}),
       "UCAN error: invalid issuer: expected " + payer + ", got " + w.party("shop").did},
      {token({"qor:spending:c1"}, Json{{"spending_capability", capability()["spending_capability"]}}),
       "UCAN error: self-delegation (iss == aud) requires qor_key_scope in facts"},
      {revoked_token, "UCAN error: token revoked: " + revoke::compute_revocation_cid(revoked_token.raw)},
      {token({"qor:spending:c2"}), "spending UCAN scope qor:spending:c2 does not cover context c1"},
      // the first spending entry decides, even when a later one would fit
      {token({"qor:spending:c2", "qor:spending:c1"}), "spending UCAN scope qor:spending:c2 does not cover context c1"},
      {token({"qor:ctx:c1/messages:read"}), "spending capability required: UCAN token has no spending attestation"},
      {token({"qor:spending:c1"}, Json{{"qor_key_scope", "#active"}}),
       "spending capability required: UCAN facts missing 'spending_capability' key"},
      {token({"qor:spending:c1"}, capability(), NOW + 86'700), "UCAN error: expiry too far in the future: " +
                                                     std::to_string(NOW + 86'700) + "s exceeds 24h maximum"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_spending(check(c.token)), c.error);
  EXPECT_TRUE(check(token({"qor:spending:*"})));

  // "Spend" is not the ability
  auto wrong_ability = token();
  wrong_ability.payload.att[0].can = "Spend";
  EXPECT_EQ(text_spending(validate_spending_ucan(wrong_ability, "c1", std::nullopt, *w.clock)),
            "spending capability required: UCAN token has no spending attestation");
}

TEST_F(SpendingFixture, CapabilityReadingAndLifetime) {
  auto missing = capability();
  missing["spending_capability"].erase("allowed_adapters");
  missing["spending_capability"]["extra"] = 1;
  EXPECT_TRUE(text_spending(SpendingCapability::from_ucan_token(token({"qor:spending:c1"}, missing)))
                  .starts_with("spending capability required: failed to deserialize spending capability from UCAN "
                               "facts: missing field `allowed_adapters`"));
  auto usd = capability();
  usd["spending_capability"]["currency"] = "USD";
  EXPECT_TRUE(text_spending(SpendingCapability::from_ucan_token(token({"qor:spending:c1"}, usd)))
                  .starts_with("spending capability required: failed to deserialize spending capability from UCAN "
                               "facts: invalid type: string \"USD\""));
  auto no_facts = token();
  no_facts.payload.fct.reset();
  EXPECT_EQ(text_spending(SpendingCapability::from_ucan_token(no_facts)), "spending capability required: UCAN token has no facts field");

  EXPECT_TRUE(validate_spending_ucan(token({"qor:spending:c1"}, capability(), NOW + 86'400), "c1", {}, *w.clock));
  EXPECT_EQ(text_spending(validate_spending_ucan(token({"qor:spending:c1"}, capability(), NOW + 86'401), "c1", {}, *w.clock)),
            "spending UCAN expiry 86401s exceeds 24h maximum (86400s)");
  auto later = w.mint({.iss = "payer", .aud = "payer", .with = {"qor:spending:c1"}, .exp = NOW + 90'000,
                       .nbf = NOW + 10'000, .fct = capability(), .can = "spend"});
  EXPECT_TRUE(validate_spending_ucan(later, "c1", {}, *w.clock));
}

TEST_F(SpendingFixture, PerActionCost) {
  auto t = token();
  EXPECT_TRUE(check_spending_capability(nullptr, 0, "send"));
  EXPECT_EQ(text_spending(check_spending_capability(nullptr, 5, "send")),
            "spending capability required: paid action 'send' costs 5 but no spending UCAN provided");
  EXPECT_TRUE(check_spending_capability(&t, 100, "send"));
  EXPECT_EQ(text_spending(check_spending_capability(&t, 101, "send")), "action cost 101 exceeds max_per_action 100 (currency: USD)");
}

TEST(SpendingAttenuation, Table) {
  SpendingCapability parent{100, 1000, {{85, 83, 68, 0}}, {3600, 0}, {"a"}};
  auto child = [&](auto change) {
    auto c = parent;
    change(c);
    return text_spending(validate_spending_attenuation(parent, c));
  };
  EXPECT_EQ(child([](auto&) {}), "ok");
  EXPECT_EQ(child([](auto& c) { c.currency.bytes = {69, 85, 82, 0}; }),
            "spending attenuation violation: currency mismatch: parent=USD, child=EUR");
  EXPECT_EQ(child([](auto& c) { c.max_per_action = 101; }),
            "spending attenuation violation: max_per_action widened: parent=100, child=101");
  EXPECT_EQ(child([](auto& c) { c.max_total = 1001; }),
            "spending attenuation violation: max_total widened: parent=1000, child=1001");
  EXPECT_EQ(child([](auto& c) { c.time_window.nanos = 1; }),
            "spending attenuation violation: time_window widened: parent=3600s, child=3600s");
  EXPECT_EQ(child([](auto& c) { c.allowed_adapters = {}; }),
            "spending attenuation violation: child has unrestricted adapters but parent restricts to: [\"a\"]");
  EXPECT_EQ(child([](auto& c) { c.allowed_adapters = {"a", "b"}; }),
            "spending attenuation violation: adapter 'b' not in parent's allowed_adapters: [\"a\"]");
  parent.allowed_adapters.clear();
  EXPECT_EQ(child([](auto& c) { c.allowed_adapters = {"z"}; }), "ok");
}

TEST(CurrencyCode, Text) {
  EXPECT_EQ((CurrencyCode{{65, 66, 67, 0}}).as_str(), "ABC");
  EXPECT_EQ((CurrencyCode{{0, 66, 67, 68}}).as_str(), "");
  EXPECT_EQ((CurrencyCode{{65, 0, 66, 0}}).as_str(), "A");
  EXPECT_EQ((CurrencyCode{{65, 66, 67, 68}}).as_str(), "ABCD");
  EXPECT_EQ((CurrencyCode{{0xFF, 65, 0, 0}}).as_str(), "");
}

}  // namespace
}  // namespace qor::protocol::crypto::ucan::spending
