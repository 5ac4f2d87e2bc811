#include "identity/relay_layer.h"

#include <gtest/gtest.h>

#include "did/did.h"
#include "fakes.h"
#include "fixtures.h"

namespace {

using namespace identity_fixtures;
using identity_fakes::FakeRelays;

RoutingId routing(const TestIdentity& id) { return qor::did::did_routing_id(qor::did::DID(id.did())); }

TEST(RelayLayer, PublishGoesToEveryReachableRelay) {
  TestIdentity id;
  FakeRelays relays;
  auto a = relays.add("ws://a");
  auto b = relays.add("ws://b");
  b->fail = true;
  ASSERT_TRUE(publish_to_relays(relays, {"ws://a", "ws://b", "ws://missing"}, id.did(), id.record(1)));
  EXPECT_EQ(a->blobs[routing(id)].size(), 1u);

  a->fail = true;
  auto none = publish_to_relays(relays, {"ws://a", "ws://b"}, id.did(), id.record(2));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(),
            "relay publish failed: ws://a: connection refused; ws://b: connection refused");
  EXPECT_TRUE(publish_to_relays(relays, {}, id.did(), id.record(3)));
}

TEST(RelayLayer, QuerierPicksTheHighestValidRecord) {
  TestIdentity id, intruder;
  auto relays = std::make_shared<FakeRelays>();
  auto a = relays->add("ws://a");
  auto b = relays->add("ws://b");
  ASSERT_TRUE(publish_to_relays(*relays, {"ws://a"}, id.did(), id.version(2, "two")));
  ASSERT_TRUE(publish_to_relays(*relays, {"ws://b"}, id.did(), id.version(3, "three")));
  // Under the same routing id: junk, a record of another DID, a high-seq
  // record signed by another key, a forged signature.
  auto& list = b->blobs[routing(id)];
  list.push_back(util::Bytes{1, 2, 3});
  list.push_back(encode_did_relay_blob(intruder.did(), intruder.version(50, "x")));
  list.push_back(encode_did_relay_blob(id.did(), intruder.version(60, "x")));
  auto forged = id.version(70, "forged");
  forged.signature[5] ^= 0x40;
  list.push_back(encode_did_relay_blob(id.did(), forged));

  ChannelRelayQuerier querier(relays);
  auto got = querier.query(id.did(), {"ws://a", "ws://b"});
  ASSERT_TRUE(got && *got) << (got ? "none" : got.error().to_string());
  EXPECT_EQ((*got)->seq, 3u);
  EXPECT_EQ((*got)->relay_url, "ws://b");

  b->fail = true;
  EXPECT_EQ((*querier.query(id.did(), {"ws://a", "ws://b"}))->seq, 2u);
  a->fail = true;
  auto failed = querier.query(id.did(), {"ws://a", "ws://b"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), IdentityError::Kind::RelayQuery);
  a->fail = b->fail = false;
  TestIdentity unknown;
  EXPECT_EQ(*querier.query(unknown.did(), {"ws://a"}), std::nullopt);
}

TEST(RelayLayer, ResolvesFromRelaysAloneAndHealsTheDht) {
  TestIdentity id;
  auto relays = std::make_shared<FakeRelays>();
  relays->add("ws://a");
  ASSERT_TRUE(publish_to_relays(*relays, {"ws://a"}, id.did(), id.version(4, "four")));
  auto dht = std::make_shared<qor::dht::InMemoryDhtClient>();
  put(*dht, id, id.version(1, "one"));
  DualLayerResolver resolver({"ws://a"}, std::make_shared<ChannelRelayQuerier>(relays), dht,
                             std::make_shared<DidCache>(), std::make_shared<RepublishingHealer>(dht, relays));
  auto r = resolver.resolve(id.did());
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->source, ResolvedDidDocument::Source::Relay);
  EXPECT_EQ((*r)->document.also_known_as[0], "four");
  // The healer brings the DHT up to seq 4 (on its own thread).
  for (int i = 0; i < 1000 && (**dht->resolve(id.key())).seq != 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ((**dht->resolve(id.key())).seq, 4u);
}

}  // namespace
