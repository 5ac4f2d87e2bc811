#include "transport/protocol/relay_url.h"

#include <gtest/gtest.h>

namespace {
using namespace qor::transport::relay;

TEST(RelayUrl, TlsAlwaysPlaintextOnlyToLoopbackOrDhtResolved) {
  const RelayUrlSource all[] = {RelayUrlSource::DhtResolved, RelayUrlSource::WellKnown, RelayUrlSource::Explicit,
                                RelayUrlSource::PeerDiscovered};
  for (auto src : all) {
    for (auto url : {"wss://relay.example/x", "ws://LOCALHOST:8080/", "ws://[::1]:9000", "ws://user@127.0.0.1:1/p"})
      EXPECT_TRUE(validate_relay_url(url, src)) << url << " " << to_string(src);
  }
  EXPECT_TRUE(validate_relay_url("ws://10.0.0.5:80", RelayUrlSource::DhtResolved));
  for (auto src : {RelayUrlSource::WellKnown, RelayUrlSource::Explicit, RelayUrlSource::PeerDiscovered}) {
    auto r = validate_relay_url("ws://10.0.0.5:80", src);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              std::string("protocol error: ws:// relay URL rejected: plaintext WebSocket is only permitted for "
                          "loopback addresses or DHT-resolved DID documents, but source is ") +
                  to_string(src) + " and host is not loopback. Use wss:// or verify via DHT.");
  }
  // "?" and "#" end the authority: nothing after them is a host or a user part.
  EXPECT_FALSE(validate_relay_url("ws://evil.example?@127.0.0.1", RelayUrlSource::Explicit));
  EXPECT_FALSE(validate_relay_url("ws://evil.example#@localhost", RelayUrlSource::Explicit));
  for (auto url : {"WS://localhost", "http://localhost", "https://x", "ws:/"}) {
    auto r = validate_relay_url(url, RelayUrlSource::Explicit);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().to_string(), std::string("protocol error: relay URL must use ws:// or wss:// scheme, got: ") + url);
  }
}

}  // namespace
