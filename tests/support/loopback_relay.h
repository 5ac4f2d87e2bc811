#pragma once
// The project's relay on a loopback port, run on a thread of its own for the
// length of a test; it can be stopped and started again on the same port
// over the same store (what a client sees when its relay restarts).
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "transport/blob_store/in_memory.h"
#include "transport/server/server.h"

namespace qor::testing {

// Generous relay limits, so that tests measure the client.
inline transport::relay::RelayServerConfig open_relay_config() {
  transport::relay::RelayServerConfig cfg;
  cfg.publish_rate_per_sec = 100'000;
  cfg.query_rate_per_sec = 100'000;
  cfg.subscribe_rate_per_min = 100'000;
  return cfg;
}

class LoopbackRelay {
 public:
  explicit LoopbackRelay(transport::relay::RelayServerConfig cfg = open_relay_config(),
                         std::shared_ptr<transport::native::BlobStorage> store = nullptr)
      : cfg_(std::move(cfg)),
        store_(store ? std::move(store)
                     : std::make_shared<transport::native::InMemoryBlobStorage>(
                           transport::native::InMemoryBlobStorage::with_capacity(100'000))) {
    start();
  }
  ~LoopbackRelay() { kill(); }
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  void start() {
    io_ = std::make_unique<boost::asio::io_context>();
    blocking_ = std::make_unique<boost::asio::thread_pool>(1);
    work_.emplace(io_->get_executor());
    thread_ = std::thread([this] { io_->run(); });
    auto cfg = cfg_;
    cfg.bind_port = port_;
    transport::native::RelayServer server(cfg, store_);
    auto r = server.start(io_->get_executor(), blocking_->get_executor());
    ASSERT_TRUE(r) << r.error().to_string();
    started_ = *r;
    port_ = started_.port;
  }
  // Stops the relay once its clients have left (the relay does not cut
  // admitted connections).
  void kill() {
    if (!io_) return;
    started_.handle.shutdown();
    work_.reset();
    for (int i = 0; i < 500 && !io_->stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    io_->stop();
    thread_.join();
    blocking_->join();
    started_ = transport::native::StartedRelay{};  // the relay's timers go before their io_context
    io_.reset();
    blocking_.reset();
  }
  std::uint16_t port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  const std::shared_ptr<transport::native::BlobStorage>& store() const { return store_; }

 private:
  transport::relay::RelayServerConfig cfg_;
  std::shared_ptr<transport::native::BlobStorage> store_;
  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<boost::asio::thread_pool> blocking_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
  transport::native::StartedRelay started_;
  std::uint16_t port_ = 0;
};

}  // namespace qor::testing
