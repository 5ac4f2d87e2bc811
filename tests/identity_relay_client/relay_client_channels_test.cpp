#include "identity/relay_client/relay_client_channels.h"

#include <gtest/gtest.h>

#include "did/did.h"
#include "identity/service/identity_service.h"
#include "platform/in_memory_custody.h"
#include "platform/in_memory_storage.h"
#include "support/loopback_relay.h"

namespace {

namespace asio = boost::asio;
using namespace qor::identity;
using namespace qor::identity::service;

using qor::testing::LoopbackRelay;

qor::transport::native::ClientOptions quick() {
  qor::transport::native::ClientOptions o;
  o.connect_timeout = std::chrono::milliseconds(2'000);
  o.request_timeout = std::chrono::milliseconds(5'000);
  return o;
}

IdentityServiceOptions instance(const std::string& url, std::shared_ptr<RelayChannelProvider> relays) {
  IdentityServiceOptions o;
  o.storage = std::make_shared<qor::platform::InMemoryStorage>();
  o.dht = std::make_shared<qor::dht::InMemoryDhtClient>();  // each instance as if in its own process
  o.relay_urls = {url};
  o.relays = std::move(relays);
  return o;
}

TEST(RelayClientChannels, AnIdentityPublishedByOneInstanceResolvesFromAnotherThroughTheRelay) {
  LoopbackRelay relay;
  IdentityService publisher(instance(relay.url(), std::make_shared<RelayClientChannels>(quick())));
  auto made = publisher.create(std::make_shared<qor::platform::InMemoryKeyCustody>(), "file");
  ASSERT_TRUE(made) << made.error();

  // Junk and a forged newer record under the same routing id change nothing.
  auto raw = std::make_shared<RelayClientChannels>(quick());
  auto channel = raw->channel(relay.url());
  ASSERT_TRUE(channel) << channel.error();
  auto routing = qor::did::did_routing_id(qor::did::DID(made->did));
  ASSERT_TRUE((*channel)->publish(routing, util::Bytes{0x01, 0x02}, 600));
  SignedDidRecord forged{util::Bytes{'{', '}'}, {}, 99};
  ASSERT_TRUE((*channel)->publish(routing, encode_did_relay_blob(made->did, forged), 600));
  EXPECT_EQ((*channel)->query(routing)->size(), 3u);

  IdentityService reader(instance(relay.url(), std::make_shared<RelayClientChannels>(quick())));
  auto resolved = reader.resolve(made->did);
  ASSERT_TRUE(resolved) << resolved.error();
  ASSERT_TRUE(*resolved);
  EXPECT_EQ((*resolved)->source, ResolvedDidDocument::Source::Relay);
  EXPECT_EQ((*resolved)->relay_url, relay.url());
  EXPECT_EQ((*resolved)->seq, 1u);
  EXPECT_EQ((*resolved)->document, *publisher.document(made->did));
  auto active = verifying_key_from_document((*resolved)->document, qor::did::SigningKeyId::Active);
  ASSERT_TRUE(active);

}

TEST(RelayClientChannels, AnUnreachableRelayNeitherFailsCreationNorHangsResolution) {
  std::string url;
  {
    LoopbackRelay gone;
    url = gone.url();
  }
  IdentityService service(instance(url, std::make_shared<RelayClientChannels>(quick())));
  auto made = service.create(std::make_shared<qor::platform::InMemoryKeyCustody>(), "file");
  ASSERT_TRUE(made) << made.error();
  IdentityService other(instance(url, std::make_shared<RelayClientChannels>(quick())));
  auto r = other.resolve(made->did);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
}

}  // namespace
