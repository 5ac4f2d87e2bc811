#include "transport/manager/manager.h"

#include <algorithm>
#include <charconv>

#include "common/log.h"
#include "transport/client/adapter.h"

namespace qor::transport {
namespace {
constexpr std::string_view TARGET = "qor_transport::manager";

// An optional leading plus, then decimal digits only, without overflow.
std::optional<std::size_t> parse_index(const std::string& key) {
  std::string_view s = key;
  if (s.starts_with("+")) s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return static_cast<std::size_t>(v);
}

std::string url_of(TransportAdapter& adapter, std::string given) {
  if (!given.empty()) return given;
  if (auto* native = dynamic_cast<native::NativeRelayAdapter*>(&adapter)) return native->url();
  return {};
}
}  // namespace

TransportManager::TransportManager() : profile_(platform_default()), max_connections_(settings(profile_).max_connections) {}

TransportManager::TransportManager(AdapterPtr adapter, std::string relay_url) : TransportManager() {
  urls_.push_back(url_of(*adapter, std::move(relay_url)));
  adapters_.push_back(std::move(adapter));
  last_used_[0] = Clock::now();
}

std::optional<EvictionReport> TransportManager::add_adapter(AdapterPtr adapter, std::string relay_url) {
  std::optional<EvictionReport> report;
  if (!adapters_.empty() && adapters_.size() >= max_connections_) {
    auto now = Clock::now();
    auto day = std::chrono::hours(24);
    auto never = now.time_since_epoch() > day ? now - day : Clock::time_point{};
    std::size_t victim = 0;
    {
      std::lock_guard lock(last_used_mu_);
      auto used = [&](std::size_t i) {
        auto it = last_used_.find(i);
        return it == last_used_.end() ? never : it->second;
      };
      for (std::size_t i = 1; i < adapters_.size(); ++i)
        if (used(i) < used(victim)) victim = i;
    }
    auto affected = subscriptions_of(victim);
    auto target = find_migration_target(victim);
    if (target) {
      std::unique_lock lock(subscriptions_mu_);
      auto moved = std::move(subscriptions_[victim]);
      subscriptions_.erase(victim);
      auto& to = subscriptions_[*target];
      to.insert(to.end(), moved.begin(), moved.end());
    }
    adapters_.erase(adapters_.begin() + static_cast<std::ptrdiff_t>(victim));
    urls_.erase(urls_.begin() + static_cast<std::ptrdiff_t>(victim));
    reindex_after_removal(victim);
    std::optional<std::size_t> migrated;
    if (target) migrated = *target > victim ? *target - 1 : *target;
    std::vector<log::Field> fields{{"evicted", victim},
                                   {"affected_subscriptions", affected.size()},
                                   {"remaining_connections", adapters_.size()},
                                   {"max_connections", max_connections_}};
    if (migrated) fields.emplace_back("migrated_to", *migrated);
    log::info(TARGET, "connection budget enforcement: evicted LRU adapter", std::move(fields));
    report = EvictionReport{victim, migrated, std::move(affected)};
  }
  std::size_t index = adapters_.size();
  {
    std::lock_guard lock(scores_mu_);
    scores_[std::to_string(index)] = ReliabilityScore{std::to_string(index)};
  }
  {
    std::lock_guard lock(last_used_mu_);
    last_used_[index] = Clock::now();
  }
  urls_.push_back(url_of(*adapter, std::move(relay_url)));
  adapters_.push_back(std::move(adapter));
  return report;
}

std::optional<std::size_t> TransportManager::find_migration_target(std::size_t victim) const {
  std::shared_lock lock(relay_sets_mu_);
  for (const auto& [key, set] : relay_sets_) {
    if (std::find(set.begin(), set.end(), victim) == set.end()) continue;
    for (auto i : set)
      if (i != victim && i < adapters_.size()) return i;
  }
  return std::nullopt;
}

void TransportManager::reindex_after_removal(std::size_t removed) {
  {
    std::unique_lock lock(relay_sets_mu_);
    for (auto& [key, set] : relay_sets_) {
      std::vector<std::size_t> kept;
      for (auto i : set)
        if (i != removed) kept.push_back(i > removed ? i - 1 : i);
      set = std::move(kept);
    }
  }
  auto rekey = [&](auto& map) {
    std::remove_reference_t<decltype(map)> out;
    for (auto& [i, v] : map)
      if (i != removed) out.emplace(i > removed ? i - 1 : i, std::move(v));
    map = std::move(out);
  };
  {
    std::lock_guard lock(last_used_mu_);
    rekey(last_used_);
  }
  {
    std::unique_lock lock(subscriptions_mu_);
    rekey(subscriptions_);
  }
  std::lock_guard lock(scores_mu_);
  ScoreTable out;
  for (auto& [key, record] : scores_) {
    auto index = parse_index(key);
    if (!index) {
      out.emplace(key, std::move(record));
      continue;
    }
    if (*index == removed) continue;
    out.emplace(*index > removed ? std::to_string(*index - 1) : key, std::move(record));
  }
  scores_ = std::move(out);
}

void TransportManager::touch_adapter(std::size_t index) {
  std::lock_guard lock(last_used_mu_);
  last_used_[index] = Clock::now();
}

void TransportManager::set_last_used(std::size_t index, Clock::time_point when) {
  std::lock_guard lock(last_used_mu_);
  last_used_[index] = when;
}

std::string TransportManager::score_key(const std::string& key) const {
  if (parse_index(key)) return key;
  for (std::size_t i = 0; i < urls_.size(); ++i)
    if (!urls_[i].empty() && urls_[i] == key) return std::to_string(i);
  return key;
}

void TransportManager::update_score(const std::string& key, const ScoreEvent& event) {
  std::lock_guard lock(scores_mu_);
  transport::update_score(scores_, score_key(key), event);
}

std::optional<ReliabilityScore> TransportManager::get_reliability_score(std::size_t index) const {
  std::lock_guard lock(scores_mu_);
  auto it = scores_.find(std::to_string(index));
  if (it == scores_.end()) return std::nullopt;
  return it->second;
}

TransportResult<std::vector<std::size_t>> TransportManager::assign_relay_set(const std::string& context_key) {
  std::size_t n = adapters_.size();
  if (n == 0) return tl::unexpected(TransportError::not_connected());
  std::size_t k = std::min(n, settings(profile_).min_relays);
  struct Candidate {
    std::size_t index, load;
    double rate;
  };
  std::vector<Candidate> candidates;
  {
    std::lock_guard scores_lock(scores_mu_);
    std::shared_lock sets_lock(relay_sets_mu_);
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t load = 0;
      for (const auto& [key, set] : relay_sets_) load += std::count(set.begin(), set.end(), i) > 0 ? 1 : 0;
      auto it = scores_.find(std::to_string(i));
      candidates.push_back({i, load, it == scores_.end() ? 1.0 : it->second.delivery_success_rate});
    }
  }
  std::uint64_t r = rotation_.fetch_add(k);
  std::size_t offset = static_cast<std::size_t>(r % n);
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
    if (a.load != b.load) return a.load < b.load;
    if (a.rate != b.rate) return a.rate > b.rate;
    return (n + a.index - offset) % n < (n + b.index - offset) % n;
  });
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < k; ++i) chosen.push_back(candidates[i].index);
  std::unique_lock lock(relay_sets_mu_);
  relay_sets_[context_key] = chosen;
  return chosen;
}

std::optional<std::vector<std::size_t>> TransportManager::relay_set(const std::string& context_key) const {
  std::shared_lock lock(relay_sets_mu_);
  auto it = relay_sets_.find(context_key);
  if (it == relay_sets_.end()) return std::nullopt;
  return it->second;
}

TransportResult<BlobId> TransportManager::send(const OuterEnvelope& envelope) {
  if (adapters_.empty()) return tl::unexpected(TransportError::not_connected());
  touch_adapter(0);
  return adapters_[0]->send(envelope);
}

TransportResult<std::vector<OuterEnvelope>> TransportManager::query(const RoutingId& routing_id,
                                                                    std::optional<std::uint64_t> since) {
  if (adapters_.empty()) return tl::unexpected(TransportError::not_connected());
  touch_adapter(0);
  return adapters_[0]->query(routing_id, since);
}

void TransportManager::add_subscription(std::size_t index, const RoutingId& routing_id) {
  std::unique_lock lock(subscriptions_mu_);
  subscriptions_[index].push_back(routing_id);
}

std::vector<RoutingId> TransportManager::subscriptions_of(std::size_t index) const {
  std::shared_lock lock(subscriptions_mu_);
  auto it = subscriptions_.find(index);
  return it == subscriptions_.end() ? std::vector<RoutingId>{} : it->second;
}

std::optional<DiscoveredTransports> RelayTransportDiscovery::cached(const std::string& url, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = index_.find(url);
  if (it == index_.end()) return std::nullopt;
  lru_.splice(lru_.begin(), lru_, it->second);
  if (now - it->second->stored >= LIFETIME) return std::nullopt;
  return it->second->value;
}

void RelayTransportDiscovery::store(const std::string& url, DiscoveredTransports value, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (auto it = index_.find(url); it != index_.end()) {
    lru_.erase(it->second);
    index_.erase(it);
  }
  lru_.push_front(Entry{url, std::move(value), now});
  index_[url] = lru_.begin();
  while (lru_.size() > CAPACITY) {
    index_.erase(lru_.back().url);
    lru_.pop_back();
  }
}

std::size_t RelayTransportDiscovery::size() const {
  std::lock_guard lock(mu_);
  return lru_.size();
}

}  // namespace qor::transport
