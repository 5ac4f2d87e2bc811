#include "runtime/messaging/transport.h"

#include "runtime/executor/asio.h"

#include <gtest/gtest.h>

namespace qor::runtime::messaging {
namespace {

namespace asio = boost::asio;

struct Outcomes {
  bool connected;
  std::string publish, remove, send, send_to, key_package;  // "" = success
};

template <class E>
std::string text_of(const tl::expected<void, E>& r) {
  return r ? std::string() : r.error().to_string();
}

Outcomes probe(ContextTransportProvider& p) {
  auto rt = std::move(*executor::Runtime::create({.workers = 1, .blocking_threads = 1}));
  return *executor::block_on(*rt, [](ContextTransportProvider* p) -> asio::awaitable<Outcomes> {
    RoutingId id{};
    const util::Bytes blob{1, 2, 3};
    Outcomes o;
    o.connected = p->is_connected();
    auto a = p->publish_context(id);
    o.publish = text_of(co_await std::move(a));
    auto b = p->delete_published(id);
    o.remove = text_of(co_await std::move(b));
    auto c = p->send_message(id, blob);
    o.send = text_of(co_await std::move(c));
    auto d = p->send_to_routing_id(id, blob, 604800);
    o.send_to = text_of(co_await std::move(d));
    auto e = p->publish_key_package("did:dht:zsomeone", blob);
    o.key_package = text_of(co_await std::move(e));
    co_return o;
  }(&p));
}

TEST(ContextTransportProvider, EachSmallProviderAnswersEveryOperationAsItShould) {
  const std::string unsupported_send = "transport operation failed: send_to_routing_id not supported";
  const std::string unsupported_kp = "transport operation failed: publish_key_package not supported";
  NotConfiguredTransportProvider none;
  auto n = probe(none);
  EXPECT_FALSE(n.connected);
  EXPECT_EQ(n.send, "transport operation failed: " + std::string(NOT_CONFIGURED_SEND));
  EXPECT_NE(n.publish.find(NOT_CONFIGURED_PUBLISH), std::string::npos) << n.publish;
  EXPECT_NE(n.remove.find(NOT_CONFIGURED_DELETE), std::string::npos) << n.remove;
  EXPECT_NE(n.send.find("\xE2\x80\x94"), std::string::npos);  // an em dash
  EXPECT_EQ(n.send_to, unsupported_send);
  EXPECT_EQ(n.key_package, unsupported_kp);

  LocalTransportProvider local;
  auto l = probe(local);
  EXPECT_TRUE(l.connected);
  EXPECT_EQ(l.publish, "");
  EXPECT_EQ(l.remove, "");
  EXPECT_EQ(l.send, "");
  EXPECT_EQ(l.send_to, unsupported_send);
  EXPECT_EQ(l.key_package, unsupported_kp);
}

TEST(LocalHub, DeliversACopyToEverySubscriberButTheSender) {
  auto hub = std::make_shared<LocalHub>();
  LocalTransportProvider a(hub), b(hub), c(hub);
  RoutingId shared{}, only_c{};
  shared.fill(1);
  only_c.fill(2);
  for (auto* p : {&a, &b, &c}) hub->subscribe(p->endpoint(), shared);
  hub->subscribe(c.endpoint(), only_c);
  util::Bytes blob{9, 8, 7};
  EXPECT_EQ(hub->send(a.endpoint(), shared, blob), 2u);
  EXPECT_EQ(hub->send(a.endpoint(), only_c, blob), 1u);
  blob[0] = 0;  // the hub kept its own copies
  EXPECT_EQ(hub->pending(a.endpoint()), 0u);
  auto got_b = hub->take(b.endpoint());
  ASSERT_EQ(got_b.size(), 1u);
  EXPECT_EQ(got_b[0].blob, (util::Bytes{9, 8, 7}));
  auto got_c = hub->take(c.endpoint());
  ASSERT_EQ(got_c.size(), 2u);
  EXPECT_EQ(got_c[1].routing_id, only_c);
  EXPECT_EQ(hub->pending(c.endpoint()), 0u);
  hub->unsubscribe(c.endpoint(), shared);
  EXPECT_EQ(hub->send(a.endpoint(), shared, blob), 1u);
}

}  // namespace
}  // namespace qor::runtime::messaging
