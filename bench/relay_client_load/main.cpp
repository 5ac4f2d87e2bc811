// Load through the relay client: N client connections (each a relay adapter)
// against a relay on loopback. It measures
//   publish: acknowledged publishes per second, each connection keeping a
//            window of publishes in flight (1 KiB blobs);
//   fanout:  publish-to-delivery latency (median, 99th percentile) through
//            the client's reader and delivery queues, for several subscriber counts.
// Run:  relay_client_load_bench [--connections=8] [--window=32] [--duration=5]
//                               [--subscribers=1,10,100] [--fanout-blobs=300]
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "transport/blob_store/in_memory.h"
#include "transport/client/adapter.h"
#include "transport/server/server.h"

namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace qor::transport;
using namespace qor::transport::native;
using Clock = std::chrono::steady_clock;

struct Options {
  std::size_t connections = 8;
  std::size_t window = 32;
  double duration_s = 5.0;
  std::vector<std::size_t> subscribers{1, 10, 100};
  std::size_t fanout_blobs = 300;
};

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

RoutingId rid(std::uint8_t b) {
  RoutingId r;
  r.fill(b);
  return r;
}

OuterEnvelope stamped(const RoutingId& to, std::uint64_t a, std::uint64_t b, std::size_t size) {
  util::Bytes blob(size, 0x5a);
  std::memcpy(blob.data(), &a, 8);
  std::memcpy(blob.data() + 8, &b, 8);
  return *qor::protocol::envelope::outer::create_outer_envelope(util::ByteView(to.data(), 32), std::nullopt, 60,
                                                               std::move(blob));
}

struct Relay {
  asio::io_context io{4};
  asio::thread_pool blocking{2};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  StartedRelay started;
  Relay() {
    relay::RelayServerConfig cfg;
    cfg.publish_rate_per_sec = 10'000'000;
    cfg.query_rate_per_sec = 10'000'000;
    cfg.subscribe_rate_per_min = 10'000'000;
    cfg.max_connections_per_ip = 100'000;
    cfg.max_connections = 100'000;
    cfg.max_subscriptions_per_connection = 1'000;
    auto store = std::make_shared<InMemoryBlobStorage>(InMemoryBlobStorage::with_capacity(1'000'000));
    RelayServer server(cfg, store);
    auto r = server.start(io.get_executor(), blocking.get_executor());
    if (!r) {
      std::fprintf(stderr, "relay: %s\n", r.error().to_string().c_str());
      std::exit(1);
    }
    started = *r;
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(started.port); }
  // Ends the process's relay; clients must have gone.
  void stop() {
    started.handle.shutdown();
    work.reset();
    for (int i = 0; i < 500 && !io.stopped(); ++i) std::this_thread::sleep_for(10ms);
    io.stop();
    for (auto& t : threads) t.join();
    blocking.join();
  }
};

std::unique_ptr<NativeRelayAdapter> connect(const std::string& url) {
  auto a = NativeRelayAdapter::connect_sourced(url, relay::RelayUrlSource::Explicit, std::nullopt);
  if (!a) {
    std::fprintf(stderr, "connect: %s\n", a.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(*a);
}

void publish_phase(const Options& o, const std::string& url) {
  std::vector<std::unique_ptr<NativeRelayAdapter>> adapters;
  for (std::size_t i = 0; i < o.connections; ++i) adapters.push_back(connect(url));
  std::atomic<std::uint64_t> acks{0}, errors{0}, seq{0};
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> in_flight{0};
  std::mutex mu;
  std::condition_variable cv;
  // Each completion starts the next publish on the same adapter, keeping the window full.
  std::function<void(std::size_t)> start_one = [&](std::size_t c) {
    if (stop) return;
    in_flight.fetch_add(1);
    auto n = seq.fetch_add(1);
    adapters[c]->async_send(stamped(rid(static_cast<std::uint8_t>(c)), n, now_ns(), 1024),
                            [&, c](TransportResult<BlobId> r) {
                              (r ? acks : errors).fetch_add(1);
                              start_one(c);
                              if (in_flight.fetch_sub(1) == 1) cv.notify_all();
                            });
  };
  for (std::size_t c = 0; c < o.connections; ++c)
    for (std::size_t w = 0; w < o.window; ++w) start_one(c);
  std::this_thread::sleep_for(1s);  // warm-up
  auto a0 = acks.load();
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(o.duration_s));
  auto a1 = acks.load();
  auto elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  stop = true;
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 60s, [&] { return in_flight.load() == 0; });
  }
  std::printf("publish: %zu connections x window %zu, 1 KiB blobs: %.0f publishes/s (%llu errors)\n", o.connections,
              o.window, static_cast<double>(a1 - a0) / elapsed, static_cast<unsigned long long>(errors.load()));
}

void fanout_phase(const Options& o, const std::string& url, std::size_t subscribers) {
  RoutingId topic = rid(0xf0);
  std::vector<std::unique_ptr<NativeRelayAdapter>> subs;
  std::vector<std::unique_ptr<TransportEventStream>> streams;
  for (std::size_t i = 0; i < subscribers; ++i) {
    subs.push_back(connect(url));
    auto s = subs.back()->subscribe(topic, std::nullopt);
    if (!s) {
      std::fprintf(stderr, "subscribe: %s\n", s.error().to_string().c_str());
      std::exit(1);
    }
    streams.push_back(std::move(*s));
  }
  std::mutex mu;
  std::vector<double> latencies_us;
  std::vector<std::thread> readers;
  for (auto& stream : streams)
    readers.emplace_back([&, s = stream.get()] {
      std::vector<double> mine;
      for (std::size_t got = 0; got < o.fanout_blobs;) {
        auto e = s->next(5s);
        if (!e) break;
        auto* env = std::get_if<TransportEvent::Envelope>(&e->value);
        if (!env) continue;
        std::uint64_t sent;
        std::memcpy(&sent, env->envelope.encrypted_blob.data() + 8, 8);
        mine.push_back(static_cast<double>(now_ns() - sent) / 1000.0);
        ++got;
      }
      std::lock_guard lock(mu);
      latencies_us.insert(latencies_us.end(), mine.begin(), mine.end());
    });
  auto publisher = connect(url);
  // Spacing keeps deliveries at most about 20,000 per second.
  auto spacing = std::chrono::microseconds(std::max<std::size_t>(2'000, subscribers * 50));
  for (std::size_t i = 0; i < o.fanout_blobs; ++i) {
    auto r = publisher->send(stamped(topic, i, now_ns(), 256));
    if (!r) std::fprintf(stderr, "publish: %s\n", r.error().to_string().c_str());
    std::this_thread::sleep_for(spacing);
  }
  for (auto& t : readers) t.join();
  std::sort(latencies_us.begin(), latencies_us.end());
  auto pct = [&](double p) {
    if (latencies_us.empty()) return 0.0;
    return latencies_us[std::min(latencies_us.size() - 1, static_cast<std::size_t>(p * latencies_us.size()))];
  };
  std::printf("fanout: %zu subscribers, %zu deliveries of %zu expected: median %.0f us, p99 %.0f us\n", subscribers,
              latencies_us.size(), subscribers * o.fanout_blobs, pct(0.5), pct(0.99));
}

std::vector<std::size_t> split(const std::string& s) {
  std::vector<std::size_t> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(std::stoull(item));
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto eq = a.find('=');
    if (!a.starts_with("--") || eq == std::string::npos) {
      std::fprintf(stderr, "usage: relay_client_load_bench [--connections=8] [--window=32] [--duration=5] "
                           "[--subscribers=1,10,100] [--fanout-blobs=300]\n");
      return 2;
    }
    std::string key = a.substr(2, eq - 2), value = a.substr(eq + 1);
    if (key == "connections") o.connections = std::stoull(value);
    else if (key == "window") o.window = std::stoull(value);
    else if (key == "duration") o.duration_s = std::stod(value);
    else if (key == "subscribers") o.subscribers = split(value);
    else if (key == "fanout-blobs") o.fanout_blobs = std::stoull(value);
    else {
      std::fprintf(stderr, "unknown option: %s\n", a.c_str());
      return 2;
    }
  }
  Relay relay;
  publish_phase(o, relay.url());
  for (auto n : o.subscribers) fanout_phase(o, relay.url(), n);
  std::this_thread::sleep_for(200ms);  // let the closed connections wind down
  relay.stop();
  return 0;
}
