#include "runtime/crypto/ucan/mint.h"

#include <gtest/gtest.h>

#include "clock/clock.h"
#include "platform/in_memory_custody.h"
#include "primitives/primitives.h"
#include "protocol/ucan/validate.h"

namespace qor::runtime::crypto::ucan::mint {
namespace {

const std::string ALICE = "did:dht:zalice", BOB = "did:dht:zbob", CAROL = "did:dht:zcarol";

struct Minting : ::testing::Test {
  platform::InMemoryKeyCustody custody;
  platform::KeyHandle key = *custody.generate_keypair(platform::KeyType::Ed25519);

  MintParams root(std::vector<std::string> caps) {
    MintParams p;
    p.issuer = ALICE;
    p.audience = BOB;
    p.key_handle = key;
    p.context_id = "ab12";
    p.capabilities = std::move(caps);
    p.lifetime_secs = 3600;
    return p;
  }
  UcanToken parent_granting(std::vector<Attenuation> att) {
    UcanToken t;
    t.payload.iss = ALICE;
    t.payload.aud = BOB;
    t.payload.att = std::move(att);
    t.payload.prf = {"bafyreiroot"};
    t.raw = "parent.token.text";
    return t;
  }
  DelegateParams delegation(UcanToken parent, std::vector<Attenuation> att) {
    DelegateParams d;
    d.parent = std::move(parent);
    d.issuer = BOB;
    d.audience = CAROL;
    d.key_handle = key;
    d.attenuations = std::move(att);
    d.lifetime_secs = 60;
    return d;
  }
};

TEST_F(Minting, RootTokenIsSignedAndShaped) {
  const auto before = clock::SystemClock().now_secs();
  auto t = mint_ucan(root({"messages:write"}), custody);
  ASSERT_TRUE(t) << t.error().to_string();
  ASSERT_EQ(t->payload.att.size(), 1u);
  EXPECT_EQ(t->payload.att[0].with, "qor:ctx:ab12/messages:write");
  EXPECT_EQ(t->payload.att[0].can, "write");
  EXPECT_GE(t->payload.exp, before + 3600);
  EXPECT_FALSE(t->payload.nb);
  EXPECT_FALSE(t->header.kid);
  // The signature covers the first two segments.
  const auto dot = t->raw.rfind('.');
  const std::string input = t->raw.substr(0, dot);
  auto pk = *custody.public_key(key);
  EXPECT_TRUE(primitives::ed25519_verify(pk, util::ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()),
                                         t->signature));
  EXPECT_EQ(compute_cid(*t).size(), 71u);
}

TEST_F(Minting, RootRefusals) {
  struct Case {
    const char* name;
    MintParams params;
    std::string expected;
  };
  auto self = root({"messages:write"});
  self.audience = ALICE;
  auto long_lived = root({});
  long_lived.lifetime_secs = 86'401;
  auto bad_scope = root({});
  bad_scope.key_scope = "active";
  auto empty_scope = root({});
  empty_scope.key_scope = "";
  auto narrow = root({"messages:write"});
  narrow.ceiling = Ceiling{"messages:read"};
  std::vector<Case> cases = {
      {"self", self, "malformed token: self-delegation (iss == aud) requires key_scope (ADR-039)"},
      {"lifetime", long_lived, "expiry too far in the future: 86401s exceeds 24h maximum"},
      {"scope", bad_scope,
       "malformed token: key_scope must be a verification method fragment starting with '#', got: active"},
      {"empty scope", empty_scope,
       "malformed token: key_scope must be a verification method fragment starting with '#', got: "},
      {"ceiling", narrow, "capability outside ceiling: messages:write"},
      {"unknown name", root({"tool:register"}),
       "malformed token: invalid capability name \"tool:register\" (fails parser)"},
  };
  for (const auto& c : cases) {
    auto t = mint_ucan(c.params, custody);
    ASSERT_FALSE(t) << c.name;
    EXPECT_EQ(t.error().to_string(), c.expected) << c.name;
  }
  auto edge = root({});
  edge.lifetime_secs = 86'400;
  auto ok = mint_ucan(edge, custody);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->payload.att.empty());
}

TEST_F(Minting, SelfMintWithScopeCarriesKidAndFact) {
  auto p = root({"messages:read"});
  p.audience = ALICE;
  p.key_scope = "#device";
  auto t = mint_ucan(p, custody);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->header.kid, "#device");
  EXPECT_EQ((*t->payload.fct)["qor_key_scope"], "#device");
}

TEST(Facts, KeyScopeRule) {
  using nlohmann::json;
  struct Case {
    std::optional<json> facts;
    std::optional<std::string> scope;
    std::optional<json> expected;  // none: refused
  };
  std::vector<Case> cases = {
      {json(5), std::nullopt, json(5)},
      {std::nullopt, std::nullopt, std::nullopt},
      {json(5), "#a", json{{"_original", 5}, {"qor_key_scope", "#a"}}},
      {json{{"qor_key_scope", "#a"}}, "#a", json{{"qor_key_scope", "#a"}}},
      {json{{"qor_key_scope", "#b"}}, "#a", std::nullopt},
      {std::nullopt, "#a", json{{"qor_key_scope", "#a"}}},
  };
  for (const auto& c : cases) {
    auto r = build_facts_with_key_scope(c.facts, c.scope);
    const bool refused = c.scope && !c.expected;
    ASSERT_EQ(bool(r), !refused);
    if (r) {
      EXPECT_EQ(*r, c.expected);
    } else {
      EXPECT_EQ(r.error().to_string(), "malformed token: facts.qor_key_scope conflicts with key_scope parameter");
    }
  }
}

TEST_F(Minting, DelegationGrantsOnlyWhatTheParentHas) {
  auto specific = parent_granting({{"qor:ctx:ab12/messages:read", "read"}});
  auto wildcard = parent_granting({{"qor:ctx:*/messages:*", "*"}});
  const std::vector<Attenuation> any_ctx = {{"qor:ctx:*/messages:read", "read"}};
  auto refused = delegate_ucan(delegation(specific, any_ctx), custody);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "attenuation violation: capability 'qor:ctx:*/messages:read' is not granted by the parent token");
  auto granted = delegate_ucan(delegation(wildcard, any_ctx), custody);
  ASSERT_TRUE(granted) << granted.error().to_string();
  EXPECT_EQ(granted->payload.prf, (std::vector<std::string>{compute_cid(wildcard)}));
  EXPECT_FALSE(granted->payload.nb);
  EXPECT_FALSE(granted->payload.nbf);

  auto wrong_issuer = delegation(specific, {});
  wrong_issuer.issuer = CAROL;
  wrong_issuer.audience = ALICE;
  auto mismatch = delegate_ucan(wrong_issuer, custody);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().to_string(), "audience mismatch: expected " + BOB + ", got " + CAROL);
}

TEST_F(Minting, DelegatedOutletCaveatsNameTheOriginKind) {
  auto parent = parent_granting({{"qor:ctx:*/outlet_call:*", "*"}, {"qor:ctx:*/outlet_query:*", "*"}});
  auto call = delegate_ucan(delegation(parent, {{"qor:ctx:ab12/outlet_call:weather", "weather"}}), custody);
  ASSERT_TRUE(call) << call.error().to_string();
  ASSERT_TRUE(call->payload.nb);
  EXPECT_EQ(call->payload.nb->origin_kind, protocol::context::outlets::OutletKind::Action);
  auto query = delegate_ucan(delegation(parent, {{"qor:ctx:ab12/outlet_query:weather", "weather"}}), custody);
  ASSERT_TRUE(query) << query.error().to_string();
  EXPECT_EQ(query->payload.nb->origin_kind, protocol::context::outlets::OutletKind::Query);
  auto both = delegate_ucan(delegation(parent, {{"qor:ctx:ab12/outlet_query:w", "w"}, {"qor:ctx:ab12/outlet_call:w", "w"}}),
                            custody);
  ASSERT_FALSE(both);
  EXPECT_NE(both.error().to_string().find("origin-kind-mixed-stem"), std::string::npos);
}

// Each delegation names only its parent, so a chain of any depth the
// validator allows walks back to the root one link at a time.
TEST(DelegationChain, EightDelegationsDeepValidate) {
  using namespace protocol::crypto::ucan;
  platform::InMemoryKeyCustody custody;
  validate::InMemoryDidResolver dids;
  validate::InMemoryProofResolver proofs;
  struct Party {
    std::string did;
    platform::KeyHandle key;
  };
  std::vector<Party> parties;
  for (int i = 0; i <= 9; ++i) {
    Party p{"did:dht:zparty" + std::to_string(i), *custody.generate_keypair(platform::KeyType::Ed25519)};
    auto pk = *custody.public_key(p.key);
    dids.add(p.did, "#active", util::Bytes(pk.begin(), pk.end()));
    parties.push_back(p);
  }
  MintParams root;
  root.issuer = parties[0].did;
  root.audience = parties[1].did;
  root.key_handle = parties[0].key;
  root.context_id = "ab12";
  root.capabilities = {"messages:read"};
  root.lifetime_secs = 3600;
  auto token = mint_ucan(root, custody);
  ASSERT_TRUE(token) << token.error().to_string();
  proofs.add(*token);
  for (int depth = 1; depth <= 8; ++depth) {
    DelegateParams d;
    d.parent = *token;
    d.issuer = parties[depth].did;
    d.audience = parties[depth + 1].did;
    d.key_handle = parties[depth].key;
    d.attenuations = {{"qor:ctx:ab12/messages:read", "read"}};
    d.lifetime_secs = 600;
    token = delegate_ucan(d, custody);
    ASSERT_TRUE(token) << depth << ": " << token.error().to_string();
    EXPECT_EQ(token->payload.prf.size(), 1u) << depth;
    proofs.add(*token);
  }
  const clock::SystemClock clock;
  nonce::NonceTracker nonces("ab12", std::make_shared<clock::SystemClock>());
  revoke::RevocationList revoked{"ab12"};
  validate::NoCaveatResolver caveats;
  const std::set<std::string, std::less<>> ceiling{"messages:read"};
  validate::ValidationContext ctx{dids,  nonces, revoked, proofs, ceiling, parties[0].did, parties[9].did,
                                  clock, caveats, 0};
  auto valid = validate::validate_ucan(*token, capability::CapabilityUri::from_str("qor:ctx:ab12/messages:read").value(),
                                       ctx);
  EXPECT_TRUE(valid) << valid.error().to_string();
}

TEST(Cid, OfTheText) {
  UcanToken t;
  t.raw = "abc";
  EXPECT_EQ(compute_cid(t), "bafyreiba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace qor::runtime::crypto::ucan::mint
