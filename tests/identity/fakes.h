#pragma once
// Relay-layer fakes: relays as in-memory blob lists that can be made to fail
// or to block until released.
#include <condition_variable>
#include <map>
#include <mutex>

#include "identity/relay_layer.h"
#include "identity/resolver.h"

namespace identity_fakes {

using namespace qor::identity;

struct FakeRelay final : RelayBlobChannel {
  std::mutex mu;
  std::map<RoutingId, std::vector<util::Bytes>> blobs;
  bool fail = false;
  tl::expected<void, std::string> publish(const RoutingId& id, util::ByteView blob, std::uint32_t) override {
    std::lock_guard lock(mu);
    if (fail) return tl::unexpected(std::string("connection refused"));
    blobs[id].emplace_back(blob.begin(), blob.end());
    return {};
  }
  tl::expected<std::vector<util::Bytes>, std::string> query(const RoutingId& id) override {
    std::lock_guard lock(mu);
    if (fail) return tl::unexpected(std::string("connection refused"));
    return blobs[id];
  }
};

struct FakeRelays final : RelayChannelProvider {
  std::map<std::string, std::shared_ptr<FakeRelay>> relays;
  std::shared_ptr<FakeRelay> add(const std::string& url) { return relays[url] = std::make_shared<FakeRelay>(); }
  tl::expected<std::shared_ptr<RelayBlobChannel>, std::string> channel(const std::string& url) override {
    auto it = relays.find(url);
    if (it == relays.end()) return tl::unexpected("no route to " + url);
    return it->second;
  }
};

// A relay querier answering a fixed record (or blocking until released).
struct ScriptedQuerier final : RelayQuerier {
  std::optional<RelayRecord> answer;
  int calls = 0;
  bool block = false;
  std::mutex mu;
  std::condition_variable cv;
  void release() {
    std::lock_guard lock(mu);
    block = false;
    cv.notify_all();
  }
  IdentityResult<std::optional<RelayRecord>> query(const std::string&, const std::vector<std::string>&) override {
    std::unique_lock lock(mu);
    ++calls;
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return !block; });
    return answer;
  }
};

struct RecordingHealer final : DidHealer {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, HealingInfo>> calls;
  void heal(const std::string& did, const HealingInfo& info) override {
    std::lock_guard lock(mu);
    calls.emplace_back(did, info);
    cv.notify_all();
  }
  bool wait_for_calls(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= n; });
  }
};

}  // namespace identity_fakes
