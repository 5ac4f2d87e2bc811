#include "dht/dht_client.h"

#include <gtest/gtest.h>

#include "primitives/primitives.h"

namespace {

using qor::dht::DhtRecord;
using qor::dht::InMemoryDhtClient;
using qor::dht::ItemKey;
using qor::dht::ItemSignature;

util::Bytes client_bytes(std::string_view s) { return util::Bytes(s.begin(), s.end()); }

TEST(InMemoryDhtClient, KeepsOnlyIncreasingSequenceNumbers) {
  InMemoryDhtClient client;
  ItemKey key{};
  key[0] = 1;
  ItemSignature sig{};  // the client does not check signatures
  EXPECT_EQ(*client.resolve(key), std::nullopt);

  ASSERT_TRUE(client.publish(key, client_bytes("first"), sig, 5));
  // Equal and lower numbers are refused, not silently dropped, and change nothing.
  for (auto [value, seq] : std::vector<std::pair<std::string, std::uint64_t>>{{"other", 5}, {"older", 4}}) {
    auto r = client.publish(key, client_bytes(value), sig, seq);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "DHT publish failed: stale sequence number: received " + std::to_string(seq) + ", last known 5");
  }
  EXPECT_EQ(**client.resolve(key), (DhtRecord{client_bytes("first"), sig, 5}));

  ASSERT_TRUE(client.publish(key, client_bytes("newer"), sig, 6));
  EXPECT_EQ((*client.resolve(key))->value, client_bytes("newer"));

  ItemKey other{};
  other[0] = 2;
  EXPECT_EQ(*client.resolve(other), std::nullopt);
}

TEST(InMemoryDhtClient, OneClientPerProcess) {
  auto a = qor::dht::process_dht_client();
  auto b = qor::dht::process_dht_client();
  EXPECT_EQ(a.get(), b.get());
  ItemKey key{};
  primitives::random_fill(key);  // the process's client outlives this test
  ASSERT_TRUE(a->publish(key, client_bytes("v"), ItemSignature{}, 1));
  EXPECT_EQ((*b->resolve(key))->value, client_bytes("v"));
}

}  // namespace
