#pragma once
// The ceiling of the publish figure: a WebSocket server on the relay's stack
// (Boost.Beast over Asio, the same event threads, a strand per connection and
// the relay's socket and stream options) that answers every binary message
// with one fixed small frame. It decodes nothing and stores nothing, so what
// it sustains is what the stack itself costs per round trip.
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bytes/bytes.h"

namespace relay_load {

class CeilingServer {
 public:
  // Listens on 127.0.0.1 (a port of the system's choosing) and runs `threads`
  // event threads; every message is answered with `answer`.
  CeilingServer(int threads, util::Bytes answer);
  ~CeilingServer();
  CeilingServer(const CeilingServer&) = delete;
  CeilingServer& operator=(const CeilingServer&) = delete;

  std::uint16_t port() const;
  // Connections open now.
  std::uint64_t connections() const;

  struct State;  // what the server's tasks share

 private:
  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};

}  // namespace relay_load
