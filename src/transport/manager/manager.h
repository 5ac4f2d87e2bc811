#pragma once
// The relay adapters of one instance: an ordered list (an adapter's index is
// its position), a connection budget with least-recently-used eviction, the
// relay set of each context, a reliability record per adapter, and the
// routing ids subscribed through each adapter.
//
// Reliability records are kept under the decimal text of an adapter index;
// an update keyed by a relay URL lands on the record of the adapter that
// holds that URL, so suppression downgrades reach relay-set assignment.
#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "transport/client/profile.h"
#include "transport/client/scoring.h"
#include "transport/client/traits.h"

namespace qor::transport {

struct EvictionReport {
  std::size_t evicted;
  std::optional<std::size_t> migrated_to;
  std::vector<RoutingId> affected_subscriptions;
};

class TransportManager {
 public:
  using AdapterPtr = std::unique_ptr<TransportAdapter>;
  using Clock = std::chrono::steady_clock;

  // No adapter (the builder form).
  TransportManager();
  // One adapter at index 0, used now; no reliability record for it yet.
  explicit TransportManager(AdapterPtr adapter, std::string relay_url = {});
  TransportManager(const TransportManager&) = delete;
  TransportManager& operator=(const TransportManager&) = delete;

  // Enforces the budget (evicting the least recently used adapter), then appends.
  // Needs exclusive access to the manager.
  std::optional<EvictionReport> add_adapter(AdapterPtr adapter, std::string relay_url = {});
  void touch_adapter(std::size_t index);
  // `key` is an adapter index in decimal, the URL of a held adapter, or any other relay key.
  void update_score(const std::string& key, const ScoreEvent& event);
  std::optional<ReliabilityScore> get_reliability_score(std::size_t index) const;
  TransportResult<std::vector<std::size_t>> assign_relay_set(const std::string& context_key);
  std::optional<std::vector<std::size_t>> relay_set(const std::string& context_key) const;
  // Through the first adapter.
  TransportResult<BlobId> send(const OuterEnvelope& envelope);
  TransportResult<std::vector<OuterEnvelope>> query(const RoutingId& routing_id, std::optional<std::uint64_t> since);
  void add_subscription(std::size_t index, const RoutingId& routing_id);
  std::vector<RoutingId> subscriptions_of(std::size_t index) const;

  std::size_t adapter_count() const { return adapters_.size(); }
  TransportAdapter& adapter(std::size_t index) { return *adapters_.at(index); }
  const std::string& relay_url(std::size_t index) const { return urls_.at(index); }
  TransportProfile profile() const { return profile_; }
  std::uint64_t max_connections() const { return max_connections_; }
  // A budget other than the profile's (embedders and tests).
  void set_max_connections(std::uint64_t max) { max_connections_ = max; }
  // For tests: the moment an adapter was last used.
  void set_last_used(std::size_t index, Clock::time_point when);

 private:
  std::optional<std::size_t> find_migration_target(std::size_t victim) const;
  void reindex_after_removal(std::size_t removed);
  std::string score_key(const std::string& key) const;

  std::vector<AdapterPtr> adapters_;
  std::vector<std::string> urls_;
  mutable std::mutex scores_mu_;
  ScoreTable scores_;
  mutable std::shared_mutex relay_sets_mu_;
  std::map<std::string, std::vector<std::size_t>> relay_sets_;
  std::atomic<std::uint64_t> rotation_{0};
  mutable std::mutex last_used_mu_;
  std::map<std::size_t, Clock::time_point> last_used_;
  mutable std::shared_mutex subscriptions_mu_;
  std::map<std::size_t, std::vector<RoutingId>> subscriptions_;
  TransportProfile profile_;
  std::uint64_t max_connections_;
};

// Which transports a relay URL is known to offer; 256 entries, 300 s each.
struct DiscoveredTransports {
  std::optional<std::vector<std::string>> transports;
  bool operator==(const DiscoveredTransports&) const = default;
};

class RelayTransportDiscovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t CAPACITY = 256;
  static constexpr std::chrono::seconds LIFETIME{300};

  std::optional<DiscoveredTransports> cached(const std::string& url, Clock::time_point now = Clock::now());
  void store(const std::string& url, DiscoveredTransports value, Clock::time_point now = Clock::now());
  std::size_t size() const;

 private:
  struct Entry {
    std::string url;
    DiscoveredTransports value;
    Clock::time_point stored;
  };
  mutable std::mutex mu_;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace qor::transport
