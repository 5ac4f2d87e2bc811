#pragma once
// A relay on loopback that can be killed and started again on the same port,
// a scripted WebSocket peer for misbehaving relays, and envelope helpers.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "primitives/primitives.h"
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "transport/blob_store/embedded.h"
#include "transport/blob_store/in_memory.h"
#include "transport/client/adapter.h"
#include "transport/server/server.h"
#include "support/loopback_relay.h"

extern char** environ;

namespace client_test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace qor::transport;
using namespace qor::transport::native;
using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

inline RoutingId rid(std::uint8_t b) {
  RoutingId x;
  x.fill(b);
  return x;
}

inline OuterEnvelope envelope(const RoutingId& routing_id, util::Bytes blob, std::uint32_t ttl = 600) {
  auto e = qor::protocol::envelope::outer::create_outer_envelope(util::ByteView(routing_id.data(), 32), std::nullopt,
                                                                 ttl, std::move(blob));
  EXPECT_TRUE(e.has_value());
  return *e;
}

inline relay::RelayServerConfig open_config() { return qor::testing::open_relay_config(); }

// A relay on loopback that can be killed and started again on the same port.
using TestRelay = qor::testing::LoopbackRelay;

// A relay in a child process over a file store, so that killing it cuts every
// connection the way a crash does, and a restart finds the stored blobs. The
// child is this test binary run afresh (no fork of a threaded process) with
// only ForkedRelayChild.Run selected.
class ForkedRelay {
 public:
  explicit ForkedRelay(std::string path) : path_(std::move(path)) { start(); }
  ~ForkedRelay() { kill(); }

  void start() {
    std::string port_file = path_ + ".port";
    ::unlink(port_file.c_str());
    std::string env_path = "QOR_TEST_RELAY_CHILD=" + path_;
    std::string env_port = "QOR_TEST_RELAY_PORT=" + std::to_string(port_);
    std::vector<std::string> env_strings{env_path, env_port};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("QOR_TEST_RELAY_")) env_strings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe", filter = "--gtest_filter=ForkedRelayChild.Run";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(port_file);
      unsigned port = 0;
      if (in >> port && port != 0) {
        port_ = static_cast<std::uint16_t>(port);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill();
    FAIL() << "the relay child did not start";
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string path_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// A listener whose every accepted connection is handed to `behave` on its own
// thread (blocking calls). Threads end when their connection does or when the
// server stops.
class ScriptedServer {
 public:
  using Behaviour = std::function<void(tcp::socket&, std::atomic<bool>& stop)>;
  explicit ScriptedServer(Behaviour behave) : behave_(std::move(behave)), acceptor_(io_) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] {
      for (;;) {
        boost::system::error_code ec;
        auto socket = std::make_shared<tcp::socket>(io_);
        acceptor_.accept(*socket, ec);
        if (ec || stop_) break;
        std::lock_guard lock(mu_);
        sockets_.push_back(socket);
        threads_.emplace_back([this, socket] { behave_(*socket, stop_); });
      }
    });
  }
  ~ScriptedServer() {
    stop_ = true;
    boost::system::error_code ec;
    acceptor_.close(ec);
    // Wake the blocked accept with a connection of our own.
    {
      tcp::socket s(io_);
      s.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
    }
    accept_thread_.join();
    std::lock_guard lock(mu_);
    for (auto& s : sockets_) {
      s->shutdown(tcp::socket::shutdown_both, ec);
      s->close(ec);
    }
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

 private:
  Behaviour behave_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

inline ClientOptions quick_options() {
  ClientOptions o;
  o.connect_timeout = 10s;
  o.request_timeout = 10s;
  return o;
}

inline std::unique_ptr<NativeRelayAdapter> connect(const std::string& url, ClientOptions options = quick_options(),
                                                   std::optional<TransportProfile> profile = std::nullopt) {
  auto a = NativeRelayAdapter::connect_sourced(url, relay::RelayUrlSource::Explicit, profile, options);
  EXPECT_TRUE(a.has_value()) << (a ? "" : a.error().to_string());
  return a ? std::move(*a) : nullptr;
}

template <class T>
const T* as(const std::optional<TransportEvent>& e) {
  return e ? std::get_if<T>(&e->value) : nullptr;
}

}  // namespace client_test
