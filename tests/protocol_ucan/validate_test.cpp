#include "protocol/ucan/validate.h"

#include <gtest/gtest.h>

#include "minting.h"

namespace qor::protocol::crypto::ucan::validate {
namespace {

using testing::NOW;
using testing::World;
using TokenPlan = World::TokenPlan;
using context::outlets::OutletKind;

const std::string READ = "qor:ctx:c1/messages:read";

struct ValidationFixture : ::testing::Test {
  World w;
  nonce::NonceTracker nonces{"c1", w.clock};
  revoke::RevocationList revoked{"c1"};
  InMemoryProofResolver proofs;
  NoCaveatResolver no_caveats;
  TokenNbCaveatResolver nb_caveats;
  const CaveatResolver* caveats = &no_caveats;
  std::set<std::string, std::less<>> ceiling{"messages:*", "outlet_call:*", "outlet_query:*", "identity:*"};
  std::string root = "alice", audience = "bob";

  UcanToken mint(TokenPlan s) {
    auto t = w.mint(s);
    proofs.add(t);
    return t;
  }
  std::string id(const UcanToken& t) { return proof_id(t.raw); }

  tl::expected<void, UcanError> check(const UcanToken& t, const std::string& required = READ) {
    ValidationContext ctx{w.dids,         nonces, revoked, proofs, ceiling, w.party(root).did, w.party(audience).did,
                          *w.clock,       *caveats, 300};
    return validate_ucan(t, CapabilityUri::from_str(required).value(), ctx);
  }
  std::string error(const UcanToken& t, const std::string& required = READ) {
    auto r = check(t, required);
    return r ? "ok" : r.error().to_string();
  }
};

TEST_F(ValidationFixture, RootTokenPassesOnceThenItsNonceIsSpent) {
  auto t = mint({.iss = "alice", .aud = "bob", .with = {"qor:ctx:*/messages:*"}});
  EXPECT_EQ(error(t), "ok");
  EXPECT_EQ(error(t), "nonce reused: " + t.payload.nnc);
}

TEST_F(ValidationFixture, PresentedTokenRefusals) {
  const auto& bob = w.party("bob");
  struct Case {
    TokenPlan plan;
    std::string required, error;
  } cases[] = {
      {{.iss = "carol", .aud = "bob", .with = {READ}}, READ,
       "invalid issuer: expected " + w.party("alice").did + ", got " + w.party("carol").did},
      {{.iss = "alice", .aud = "dave", .with = {READ}}, READ,
       "audience mismatch: expected " + bob.did + ", got " + w.party("dave").did},
      {{.iss = "alice", .aud = "bob", .with = {"qor:ctx:c1/messages:write"}}, READ,
       "capability not granted: qor:ctx:c1/messages:read"},
      {{.iss = "alice", .aud = "bob", .with = {"qor:ctx:c1/messages:read", "qor:ctx:c1/files:read"}}, READ,
       "capability outside ceiling: files:read"},
      {{.iss = "alice", .aud = "bob", .with = {"qor:ctx:c1/messages"}}, READ,
       "malformed token: unparseable capability URI in attestation: qor:ctx:c1/messages"},
      {{.iss = "alice", .aud = "bob", .with = {READ, "qor:ctx:c1/identity:update"}, .kid = "#agent"}, READ,
       "Category A violation: identity:update signed by agent key (kid=#agent)"},
      {{.iss = "alice", .aud = "bob", .with = {READ}, .exp = NOW - 301}, READ, "token expired"},
      {{.iss = "alice", .aud = "bob", .with = {READ}, .exp = NOW + 86'401}, READ,
       "expiry too far in the future: " + std::to_string(NOW + 86'401) + "s exceeds 24h maximum"},
      {{.iss = "alice", .aud = "bob", .with = {READ}, .fct = nlohmann::json{{"qor_key_scope", "#agent"}}}, READ,
       "key scope mismatch: token scoped to #agent but signed by #active"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(mint(c.plan), c.required), c.error);

  // the agent key signs for non-identity capabilities
  EXPECT_EQ(error(mint({.iss = "alice", .aud = "bob", .with = {READ}, .kid = "#agent"})), "ok");
}

TEST_F(ValidationFixture, SignatureIsCheckedOverTheExactTextWithTheNamedKey) {
  auto t = mint({.iss = "alice", .aud = "bob", .with = {READ}});
  auto tampered = t;
  tampered.signature[0] ^= 1;
  EXPECT_EQ(error(tampered), "signature verification failed");

  // signed with the agent key but claiming the active one
  auto agent = w.mint({.iss = "alice", .aud = "bob", .with = {READ}, .kid = "#agent"});
  auto relabelled = agent;
  relabelled.header.kid.reset();
  EXPECT_EQ(verify_signature(relabelled, w.dids).error().to_string(), "signature verification failed");
  EXPECT_TRUE(verify_signature(agent, w.dids));

  auto no_dot = t;
  no_dot.raw = "nodot";
  EXPECT_EQ(verify_signature(no_dot, w.dids).error().to_string(), "malformed token: missing signature segment");
}

// A token refused by a late check (revoked, expired, not yet valid, outside
// its time box) records nothing: otherwise anyone could fill the tracker with
// tokens of their own making and lock every holder of a good token out.
TEST_F(ValidationFixture, RefusedTokensLeaveNoNonceBehind) {
  caveats = &nb_caveats;
  InvocationCaveats later;
  later.valid_from = NOW + 10;
  auto revoked_token = mint({.iss = "alice", .aud = "bob", .with = {READ}});
  revoked.mark_pending(revoke::compute_revocation_cid(revoked_token.raw));
  struct Case {
    const char* name;
    UcanToken token;
    std::string error;
  } cases[] = {
      {"revoked", revoked_token, "token revoked: " + revoke::compute_revocation_cid(revoked_token.raw)},
      {"expired", mint({.iss = "alice", .aud = "bob", .with = {READ}, .exp = NOW - 301}), "token expired"},
      {"not yet valid", mint({.iss = "alice", .aud = "bob", .with = {READ}, .nbf = NOW + 400}), "token not yet valid"},
      {"time box", mint({.iss = "alice", .aud = "bob", .with = {READ}, .nb = later}),
       "caveat time-box violation: valid_from: now=" + std::to_string(NOW) + " < valid_from=" + std::to_string(NOW + 10)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error(c.token), c.error) << c.name;
    EXPECT_EQ(error(c.token), c.error) << c.name << ": the nonce was recorded";
  }
  EXPECT_EQ(nonces.size(), 0u);
  auto good = mint({.iss = "alice", .aud = "bob", .with = {READ}});
  EXPECT_EQ(error(good), "ok");
  EXPECT_EQ(nonces.issuer_count(good.payload.iss), 1u);
}

TEST(UcanTimeWindow, BoundsWithSkew) {
  World w;
  w.clock->set_secs(1000);
  struct Case {
    std::uint64_t exp;
    std::optional<std::uint64_t> nbf;
    std::string error;
  } cases[] = {
      {700, {}, "token expired"},
      {701, {}, "ok"},
      {2000, 1301, "token not yet valid"},
      {2000, 1300, "ok"},
      {87'400, {}, "ok"},
      {87'401, {}, "expiry too far in the future: 87401s exceeds 24h maximum"},
      {500, 500, "invalid time range: nbf (500) must be less than exp (500)"},
      {2000, 100, "ok"},
  };
  for (const auto& c : cases) {
    auto t = w.mint({.iss = "a", .aud = "b", .exp = c.exp, .nbf = c.nbf});
    auto r = verify_expiry(t, 300, *w.clock);
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.error) << c.exp;
  }
}

TEST_F(ValidationFixture, DelegationChainNarrowsAtEveryStep) {
  auto root_token = mint({.iss = "alice", .aud = "carol", .with = {"qor:ctx:*/messages:*"}});
  auto middle = mint({.iss = "carol", .aud = "dave", .with = {"qor:ctx:c1/messages:*"}, .prf = {id(root_token)}});
  auto leaf = mint({.iss = "dave", .aud = "bob", .with = {READ}, .prf = {id(middle)}});
  EXPECT_EQ(error(leaf), "ok");
  EXPECT_EQ(verify_delegation_chain(leaf, w.dids, proofs, revoked, no_caveats, 0, *w.clock).value(),
            w.party("alice").did);

  struct Case {
    TokenPlan plan;
    std::string error;
  } cases[] = {
      {{.iss = "erin", .aud = "bob", .with = {READ}, .prf = {id(middle)}},
       "delegation chain broken: parent aud '" + w.party("dave").did + "' does not match child iss '" +
           w.party("erin").did + "'"},
      {{.iss = "dave", .aud = "bob", .with = {"qor:ctx:*/messages:read"}, .prf = {id(middle)}},
       "attenuation violation: child capability 'qor:ctx:*/messages:read' not granted by parent"},
      {{.iss = "dave", .aud = "bob", .with = {READ, "qor:ctx:c1/files:read"}, .prf = {id(middle)}},
       "attenuation violation: child capability 'qor:ctx:c1/files:read' not granted by parent"},
      {{.iss = "dave", .aud = "bob", .with = {"qor:ctx:c1/:read"}, .prf = {id(middle)}},
       "attenuation violation: invalid capability URI: empty resource in 'qor:ctx:c1/:read'"},
      {{.iss = "dave", .aud = "bob", .with = {READ}, .prf = {"bafyreimissing"}},
       "delegation chain broken: proof CID not found: bafyreimissing"},
      // the seen issuers are shared by every branch: alice met again
      {{.iss = "dave", .aud = "bob", .with = {READ}, .prf = {id(middle), id(root_token)}},
       "circular delegation detected: issuer '" + w.party("alice").did +
           "' appears multiple times in the delegation chain"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(mint(c.plan)), c.error);
}

TEST_F(ValidationFixture, CircularAndDivergentChains) {
  // a self-issued parent repeats the child's issuer
  auto self = mint({.iss = "dave", .aud = "dave", .with = {READ}, .fct = nlohmann::json{{"qor_key_scope", "#active"}}});
  auto leaf = mint({.iss = "dave", .aud = "bob", .with = {READ}, .prf = {id(self)}});
  EXPECT_EQ(error(leaf), "circular delegation detected: issuer '" + w.party("dave").did +
                             "' appears multiple times in the delegation chain");

  // two proofs whose chains start at different roots
  auto from_alice = mint({.iss = "alice", .aud = "dave", .with = {READ}});
  auto from_erin = mint({.iss = "erin", .aud = "dave", .with = {READ}});
  auto two = mint({.iss = "dave", .aud = "bob", .with = {READ}, .prf = {id(from_alice), id(from_erin)}});
  EXPECT_EQ(error(two), "delegation chain broken: divergent root issuers: '" + w.party("alice").did + "' and '" +
                            w.party("erin").did + "'");
}

TEST_F(ValidationFixture, ParentFailuresAreWrappedOnlyForTimeAndRevocation) {
  auto parent = mint({.iss = "alice", .aud = "dave", .with = {READ}, .exp = NOW - 400});
  EXPECT_EQ(error(mint({.iss = "dave", .aud = "bob", .with = {READ}, .prf = {id(parent)}})),
            "delegation chain broken: parent token failed: token expired");

  auto live = mint({.iss = "alice", .aud = "dave", .with = {READ}});
  revoked.mark_pending(revoke::compute_revocation_cid(live.raw));
  EXPECT_EQ(error(mint({.iss = "dave", .aud = "bob", .with = {READ}, .prf = {id(live)}})),
            "delegation chain broken: parent token failed: token revoked: " + revoke::compute_revocation_cid(live.raw));

  auto forged = w.mint({.iss = "alice", .aud = "dave", .with = {READ}});
  forged.signature[5] ^= 1;
  proofs.insert("bafyreiforged", forged);
  EXPECT_EQ(error(mint({.iss = "dave", .aud = "bob", .with = {READ}, .prf = {"bafyreiforged"}})),
            "signature verification failed");
}

TEST_F(ValidationFixture, ChainDepthLimit) {
  // party0 is the root; token i is issued by party i to party i+1
  auto chain = [&](int ancestors) {
    std::optional<UcanToken> prev;
    for (int i = 0; i <= ancestors; ++i) {
      TokenPlan s{.iss = "p" + std::to_string(i), .aud = i == ancestors ? "bob" : "p" + std::to_string(i + 1), .with = {READ}};
      if (prev) s.prf = {id(*prev)};
      prev = mint(s);
    }
    return *prev;
  };
  root = "p0";
  EXPECT_EQ(error(chain(32)), "ok");
  EXPECT_EQ(error(chain(33)), "delegation chain broken: delegation chain exceeds maximum depth");
}

TEST(UcanKeyScope, Rules) {
  World w;
  struct Case {
    std::string aud;
    std::optional<nlohmann::json> fct;
    std::optional<std::string> kid;
    std::string error;
  } cases[] = {
      {"a", {}, {}, "self-delegation (iss == aud) requires qor_key_scope in facts"},
      {"a", nlohmann::json{{"qor_key_scope", 7}}, {}, "self-delegation (iss == aud) requires qor_key_scope in facts"},
      {"b", nlohmann::json{{"qor_key_scope", 7}}, {}, "ok"},
      {"a", nlohmann::json{{"qor_key_scope", "#agent"}}, "#agent", "ok"},
      {"a", nlohmann::json{{"qor_key_scope", "#agent"}}, {}, "key scope mismatch: token scoped to #agent but signed by #active"},
      {"b", nlohmann::json::array({"qor_key_scope"}), {}, "ok"},
  };
  for (const auto& c : cases) {
    auto r = validate_key_scope(w.mint({.iss = "a", .aud = c.aud, .kid = c.kid, .fct = c.fct}));
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.error);
  }
  auto odd = w.mint({.iss = "a", .aud = "b", .with = {READ}});
  odd.header.kid = "#k7";
  EXPECT_EQ(enforce_ucan_category_a(odd, parse_granted_caps(odd).value()).error().to_string(),
            "malformed token: unrecognized signing key ID (kid): #k7");
}

TEST_F(ValidationFixture, OutletStemsAndCaveats) {
  caveats = &nb_caveats;
  const std::string CALL = "qor:ctx:c1/outlet_call:orders";
  const std::string QUERY = "qor:ctx:c1/outlet_query:prices";
  InvocationCaveats as_query;
  as_query.origin_kind = OutletKind::Query;
  InvocationCaveats as_action;
  as_action.origin_kind = OutletKind::Action;

  // leaf rules
  EXPECT_EQ(error(mint({.iss = "alice", .aud = "bob", .with = {CALL}}), CALL), "ok");
  EXPECT_EQ(error(mint({.iss = "alice", .aud = "bob", .with = {CALL, QUERY}, .nb = as_action}), CALL),
            "caveat attenuation violation: origin_kind mixed stem: token capability set carries both outlet_query and "
            "outlet_call stems");
  EXPECT_EQ(error(mint({.iss = "alice", .aud = "bob", .with = {QUERY}, .nb = as_action}), QUERY),
            "caveat attenuation violation: origin_kind mismatch: parent Query, child Action");

  // delegation without caveats on an outlet stem
  auto parent = mint({.iss = "alice", .aud = "dave", .with = {"qor:ctx:c1/outlet_call:*"}});
  EXPECT_EQ(error(mint({.iss = "dave", .aud = "bob", .with = {CALL}, .prf = {id(parent)}}), CALL),
            "caveat attenuation violation: origin_kind unspecified on non-root delegation (parent None); rule "
            "requires explicit materialization");
  EXPECT_EQ(error(mint({.iss = "dave", .aud = "bob", .with = {CALL}, .prf = {id(parent)}, .nb = as_action}), CALL), "ok");

  // parent caveats narrowed by the child
  InvocationCaveats limited = as_action;
  limited.max_calls = 5;
  auto capped = mint({.iss = "alice", .aud = "dave", .with = {"qor:ctx:c1/outlet_call:*"}, .nb = limited});
  EXPECT_EQ(error(mint({.iss = "dave", .aud = "bob", .with = {CALL}, .prf = {id(capped)}}), CALL),
            "caveat attenuation violation: origin_kind unspecified on non-root delegation (parent Some(Action)); rule "
            "requires explicit materialization");
  EXPECT_EQ(error(mint({.iss = "dave", .aud = "bob", .with = {CALL}, .prf = {id(capped)}, .nb = as_action}), CALL),
            "caveat attenuation violation: attenuation: child removed parent's bound on field maxCalls");
  InvocationCaveats wider = limited;
  wider.max_calls = 6;
  EXPECT_EQ(error(mint({.iss = "dave", .aud = "bob", .with = {CALL}, .prf = {id(capped)}, .nb = wider}), CALL),
            "caveat attenuation violation: attenuation: maxCalls child 6 widens parent 5");
  InvocationCaveats narrower = limited;
  narrower.max_calls = 4;
  EXPECT_EQ(error(mint({.iss = "dave", .aud = "bob", .with = {CALL}, .prf = {id(capped)}, .nb = narrower}), CALL), "ok");
  InvocationCaveats wrong_kind = narrower;
  wrong_kind.origin_kind = OutletKind::Query;
  EXPECT_EQ(error(mint({.iss = "dave", .aud = "bob", .with = {CALL}, .prf = {id(capped)}, .nb = wrong_kind}), CALL),
            "caveat attenuation violation: origin_kind mismatch: parent Action, child Query");
}

TEST_F(ValidationFixture, CaveatTimeBoxOfThePresentedToken) {
  caveats = &nb_caveats;
  InvocationCaveats later;
  later.valid_from = NOW + 10;
  EXPECT_EQ(error(mint({.iss = "alice", .aud = "bob", .with = {READ}, .nb = later})),
            "caveat time-box violation: valid_from: now=" + std::to_string(NOW) +
                " < valid_from=" + std::to_string(NOW + 10));

  struct Case {
    std::uint64_t now;
    std::optional<std::uint32_t> hours;
    std::optional<std::uint8_t> days;
    std::optional<std::uint64_t> until;
    std::string error;
  } cases[] = {
      {0, {}, 0x10, {}, "ok"},
      {0, {}, 0x01, {}, "caveat time-box violation: days_of_week: current_utc_weekday=4 not in mask 0x01"},
      {3600, 0x2, {}, {}, "ok"},
      {3600, 0x1, {}, {}, "caveat time-box violation: hours_of_day: current_utc_hour=1 not in mask 0x00000001"},
      {100, {}, {}, 100, "ok"},
      {101, {}, {}, 100, "caveat time-box violation: valid_until: now=101 > valid_until=100"},
  };
  for (const auto& c : cases) {
    InvocationCaveats cv;
    cv.hours_of_day = c.hours;
    cv.days_of_week = c.days;
    cv.valid_until = c.until;
    clock::ManualClock at(c.now * 1000);
    auto r = verify_caveat_time_box(cv, at);
    EXPECT_EQ(r ? "ok" : r.error().to_string(), c.error) << c.now;
  }
}

}  // namespace
}  // namespace qor::protocol::crypto::ucan::validate

namespace qor::protocol::crypto::ucan::validate {
namespace {

TEST_F(ValidationFixture, AgentKeyCannotGrantIdentityCapabilitiesThroughADelegation) {
  const std::string IDENTITY = "qor:ctx:c1/identity:update";
  auto parent = mint({.iss = "alice", .aud = "mallory", .with = {IDENTITY}, .kid = "#agent"});
  auto leaf = mint({.iss = "mallory", .aud = "bob", .with = {IDENTITY}, .prf = {id(parent)}});
  EXPECT_EQ(error(leaf, IDENTITY), "Category A violation: identity:update signed by agent key (kid=#agent)");
  auto by_active = mint({.iss = "alice", .aud = "mallory", .with = {IDENTITY}});
  EXPECT_EQ(error(mint({.iss = "mallory", .aud = "bob", .with = {IDENTITY}, .prf = {id(by_active)}}), IDENTITY), "ok");
}

TEST_F(ValidationFixture, ChildCannotShedItsParentsTimeBox) {
  caveats = &nb_caveats;
  InvocationCaveats office_hours;
  office_hours.hours_of_day = 0x0001FE00;  // 09:00 to 16:59 UTC
  auto parent = mint({.iss = "alice", .aud = "dave", .with = {"qor:ctx:c1/messages:*"}, .nb = office_hours});
  EXPECT_EQ(error(mint({.iss = "dave", .aud = "bob", .with = {READ}, .prf = {id(parent)}})),
            "caveat attenuation violation: attenuation: child removed parent's bound on field hoursOfDay");
  // a parent whose caveats only name the outlet kind sets no bound to keep
  InvocationCaveats kind_only;
  kind_only.origin_kind = OutletKind::Action;
  auto plain = mint({.iss = "alice", .aud = "dave", .with = {"qor:ctx:c1/messages:*"}, .nb = kind_only});
  EXPECT_EQ(error(mint({.iss = "dave", .aud = "bob", .with = {READ}, .prf = {id(plain)}})), "ok");
}

// Parent 10 calls per hour; a child of 10 calls per second is ten per hour on
// each window of its own, yet 36,000 an hour: refused wherever it is checked.
TEST_F(ValidationFixture, ChildCannotRaiseItsParentsRate) {
  caveats = &nb_caveats;
  InvocationCaveats hourly;
  hourly.origin_kind = OutletKind::Action;
  hourly.rate_window = trust::caveats::RateWindow{10, 3600};
  auto parent = mint({.iss = "alice", .aud = "dave", .with = {"qor:ctx:c1/messages:*"}, .nb = hourly});
  auto fast = hourly;
  fast.rate_window = trust::caveats::RateWindow{10, 1};
  EXPECT_EQ(error(mint({.iss = "dave", .aud = "bob", .with = {READ}, .prf = {id(parent)}, .nb = fast})),
            "caveat attenuation violation: attenuation: rateWindow child 10 per 1s exceeds parent rate 10 per 3600s");
  auto slow = hourly;
  slow.rate_window = trust::caveats::RateWindow{1, 3600};
  EXPECT_EQ(error(mint({.iss = "dave", .aud = "bob", .with = {READ}, .prf = {id(parent)}, .nb = slow})), "ok");
}

}  // namespace
}  // namespace qor::protocol::crypto::ucan::validate
