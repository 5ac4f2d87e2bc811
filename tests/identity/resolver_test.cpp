#include "identity/resolver.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "fixtures.h"

namespace {

using namespace identity_fixtures;
using identity_fakes::RecordingHealer;
using identity_fakes::ScriptedQuerier;
using Source = ResolvedDidDocument::Source;

struct ResolverTest : ::testing::Test {
  TestIdentity id;
  std::shared_ptr<qor::clock::ManualClock> clock = std::make_shared<qor::clock::ManualClock>(1'000'000'000);
  std::shared_ptr<DidCache> cache = std::make_shared<DidCache>(clock);
  std::shared_ptr<qor::dht::InMemoryDhtClient> dht = std::make_shared<qor::dht::InMemoryDhtClient>();
  std::shared_ptr<ScriptedQuerier> relay = std::make_shared<ScriptedQuerier>();
  std::shared_ptr<RecordingHealer> healer = std::make_shared<RecordingHealer>();
  const std::vector<std::string> urls{"ws://127.0.0.1:1/qor/v1"};

  DualLayerResolver resolver(std::chrono::milliseconds timeout = DualLayerResolver::LAYER_TIMEOUT) {
    return DualLayerResolver(urls, relay, dht, cache, healer, timeout);
  }
  void relay_has(const SignedDidRecord& r) { relay->answer = RelayRecord{r.value, "ws://relay-a", r.signature, r.seq}; }
};

TEST_F(ResolverTest, FresherLayerWinsAndTheStaleOneIsHealed) {
  struct Case {
    std::optional<std::uint64_t> relay_seq, dht_seq;
    std::optional<Source> winner;
    std::uint64_t winner_seq;
    std::optional<bool> healed_dht;  // none: no healing
  };
  const std::vector<Case> cases = {
      {{}, {}, {}, 0, {}},
      {2, {}, Source::Relay, 2, {}},
      {{}, 2, Source::Dht, 2, {}},
      {4, 4, Source::Relay, 4, {}},
      {5, 3, Source::Relay, 5, true},
      {3, 5, Source::Dht, 5, false},
  };
  for (const auto& c : cases) {
    TestIdentity fresh;
    id.created = fresh.created;
    id.custody = fresh.custody;
    dht = std::make_shared<qor::dht::InMemoryDhtClient>();
    relay->answer.reset();
    healer->calls.clear();
    if (c.relay_seq) relay_has(id.version(*c.relay_seq, "relay"));
    if (c.dht_seq) put(*dht, id, id.version(*c.dht_seq, "dht"));
    auto r = resolver().resolve(id.did());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->has_value(), c.winner.has_value());
    if (!c.winner) continue;
    EXPECT_EQ((*r)->source, *c.winner);
    EXPECT_EQ((*r)->seq, c.winner_seq);
    EXPECT_EQ((*r)->document.also_known_as[0], *c.winner == Source::Relay ? "relay" : "dht");
    if (*c.winner == Source::Relay) {
      EXPECT_EQ((*r)->relay_url, "ws://relay-a");
    }
    EXPECT_EQ(cache->peek_sequence(id.did()), c.winner_seq);
    if (!c.healed_dht) {
      EXPECT_TRUE(healer->calls.empty());
      continue;
    }
    ASSERT_TRUE(healer->wait_for_calls(1));
    const auto& info = healer->calls[0].second;
    EXPECT_EQ(info.seq, c.winner_seq);
    EXPECT_EQ(info.stale_layer.dht, *c.healed_dht);
    if (!*c.healed_dht) {
      EXPECT_EQ(info.stale_layer.relay_urls, urls);
    }
    EXPECT_TRUE(qor::dht::verify_bep44_signature(id.key(), info.signature, info.value, info.seq));
  }
}

TEST_F(ResolverTest, CacheAnswersFirstAndSetsTheFloor) {
  put(*dht, id, id.version(3, "three"));
  auto r = resolver().resolve(id.did());
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(relay->calls, 1);
  relay_has(id.version(4, "four"));
  auto again = resolver().resolve(id.did());
  EXPECT_EQ((*again)->source, Source::Cache);
  EXPECT_EQ((*again)->seq, 3u);
  EXPECT_EQ(relay->calls, 1);  // no layer asked

  // Expired, then only older records on both layers: nothing, not the old one.
  relay_has(id.version(2, "two"));
  clock->advance_secs(604'801);
  cache->remove(id.did());
  dht = std::make_shared<qor::dht::InMemoryDhtClient>();
  put(*dht, id, id.version(2, "two"));
  auto stale = resolver().resolve(id.did());
  ASSERT_TRUE(stale);
  EXPECT_FALSE(stale->has_value());
}

TEST_F(ResolverTest, BadRecordsAndMalformedDids) {
  relay_has(id.record_of("\xFF", 9));  // signed but not UTF-8
  put(*dht, id, id.version(1, "dht"));
  auto r = resolver().resolve(id.did());
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->source, Source::Dht);

  auto forged = id.version(10, "forged");
  forged.signature[0] ^= 1;
  relay_has(forged);
  cache->remove(id.did());
  EXPECT_EQ((*resolver().resolve(id.did()))->source, Source::Dht);

  auto bad = resolver().resolve("did:dht:abc");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), IdentityError::Kind::InvalidDid);
}

TEST_F(ResolverTest, ASilentRelayIsBoundedAndTheDhtStillAnswers) {
  relay->block = true;
  relay_has(id.version(9, "late"));
  put(*dht, id, id.version(1, "dht"));
  // Long enough for the in-memory DHT on a loaded machine; the relay never answers in time.
  auto r = resolver(std::chrono::milliseconds(1500)).resolve(id.did());
  relay->release();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->source, Source::Dht);
}

TEST(VerifyingKey, FromDocument) {
  TestIdentity plain, agent(true);
  EXPECT_FALSE(verifying_key_from_document(plain.created.document, qor::did::SigningKeyId::Agent));
  auto active = verifying_key_from_document(plain.created.document, qor::did::SigningKeyId::Active);
  ASSERT_TRUE(active);
  EXPECT_EQ(*active, *plain.custody->public_key(plain.created.identity.active_signing_key));
  EXPECT_EQ(*verifying_key_from_document(agent.created.document, qor::did::SigningKeyId::Agent),
            *agent.custody->public_key(*agent.created.identity.agent_signing_key));
  auto broken = plain.created.document;
  broken.verification_method[1].public_key_multibase = "z1111";
  EXPECT_FALSE(verifying_key_from_document(broken, qor::did::SigningKeyId::Active));
}

}  // namespace
