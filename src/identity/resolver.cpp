#include "identity/resolver.h"

#include <exception>
#include <future>
#include <thread>

#include "common/log.h"
#include "identity/did_dht.h"

namespace qor::identity {

namespace resolver_cpp {

constexpr std::string_view TARGET = "qor_identity::resolver";

struct Validated {
  ResolvedDidDocument resolved;
  util::Bytes value;
  dht::ItemSignature signature{};
};

// Runs `f` on its own thread and waits at most `budget` for it. A lookup that
// overruns is abandoned (its thread ends on its own) and counts as no answer.
template <class T, class F>
std::optional<T> run_bounded(F f, std::chrono::milliseconds budget) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  std::thread([promise, f = std::move(f)]() mutable {
    try {
      promise->set_value(f());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  }).detach();
  if (future.wait_for(budget) != std::future_status::ready) return std::nullopt;
  try {
    return future.get();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace resolver_cpp

std::string StaleLayer::debug() const {
  if (dht) return "Dht";
  std::string out = "Relay { relay_urls: [";
  for (std::size_t i = 0; i < relay_urls.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + relay_urls[i] + "\"";
  }
  return out + "] }";
}

std::optional<dht::ItemKey> verifying_key_from_document(const did::DidDocument& document, did::SigningKeyId key) {
  const auto* method =
      document.verification_method_by_fragment(key == did::SigningKeyId::Active ? "active" : "agent");
  if (!method) return std::nullopt;
  auto decoded = did::decode_multibase_key(method->public_key_multibase);
  if (!decoded) return std::nullopt;
  return *decoded;
}

DualLayerResolver::DualLayerResolver(std::vector<std::string> relay_urls, std::shared_ptr<RelayQuerier> relay,
                                     std::shared_ptr<dht::DhtClient> dht, std::shared_ptr<DidCache> cache,
                                     std::shared_ptr<DidHealer> healer, std::chrono::milliseconds layer_timeout)
    : relay_urls_(std::move(relay_urls)),
      relay_(relay ? std::move(relay) : std::make_shared<NoOpRelayQuerier>()),
      dht_(std::move(dht)),
      cache_(cache ? std::move(cache) : std::make_shared<DidCache>()),
      healer_(std::move(healer)),
      layer_timeout_(layer_timeout) {}

IdentityResult<std::optional<ResolvedDidDocument>> DualLayerResolver::resolve(const std::string& did) {
  using resolver_cpp::Validated;
  using Answer = std::optional<ResolvedDidDocument>;
  if (auto cached = cache_->get(did)) {
    return Answer{ResolvedDidDocument{std::move(cached->first), ResolvedDidDocument::Source::Cache, {}, cached->second}};
  }
  auto key = extract_public_key(did);
  if (!key) return tl::unexpected(key.error());

  std::vector<std::string> urls = relay_urls_;
  if (auto cached_urls = cache_->peek_relay_urls(did); cached_urls && !cached_urls->empty()) urls = *cached_urls;

  using RelayAnswer = IdentityResult<std::optional<RelayRecord>>;
  using DhtAnswer = tl::expected<std::optional<dht::DhtRecord>, dht::DhtError>;
  // Both lookups start at once; each has its own bound.
  auto relay_promise = std::make_shared<std::promise<std::optional<RelayAnswer>>>();
  auto relay_future = relay_promise->get_future();
  std::thread relay_thread([relay_promise, relay = relay_, did, urls, budget = layer_timeout_] {
    relay_promise->set_value(resolver_cpp::run_bounded<RelayAnswer>([relay, did, urls] { return relay->query(did, urls); },
                                                                    budget));
  });
  auto dht_answer = resolver_cpp::run_bounded<DhtAnswer>([dht = dht_, k = *key] { return dht->resolve(k); },
                                                         layer_timeout_);
  relay_thread.join();
  auto relay_answer = relay_future.get();

  std::optional<Validated> relay_valid;
  if (!relay_answer) {
    log::emit(log::Level::Debug, resolver_cpp::TARGET, "relay layer timed out", {{"did", did}});
  } else if (!*relay_answer) {
    log::emit(log::Level::Debug, resolver_cpp::TARGET, "relay query failed",
              {{"did", did}, {"error", relay_answer->error().to_string()}});
  } else if (!**relay_answer) {
    log::emit(log::Level::Debug, resolver_cpp::TARGET, "relay returned no document", {{"did", did}});
  } else {
    auto& r = ***relay_answer;
    auto doc = verify_and_deserialize(did, *key, r.value, r.signature, r.seq);
    if (!doc) {
      log::emit(log::Level::Warn, resolver_cpp::TARGET, "relay record verification failed",
                {{"did", did}, {"error", doc.error().to_string()}});
    } else {
      relay_valid = Validated{{std::move(*doc), ResolvedDidDocument::Source::Relay, r.relay_url, r.seq}, r.value,
                              r.signature};
    }
  }

  std::optional<Validated> dht_valid;
  if (!dht_answer) {
    log::emit(log::Level::Debug, resolver_cpp::TARGET, "DHT layer timed out", {{"did", did}});
    log::emit(log::Level::Debug, resolver_cpp::TARGET, "DHT returned no document", {{"did", did}});
  } else if (!*dht_answer) {
    log::emit(log::Level::Debug, resolver_cpp::TARGET, "DHT resolve failed",
              {{"did", did}, {"error", IdentityError::from(dht_answer->error()).to_string()}});
  } else if (!**dht_answer) {
    log::emit(log::Level::Debug, resolver_cpp::TARGET, "DHT returned no document", {{"did", did}});
  } else {
    auto& r = ***dht_answer;
    auto doc = verify_and_deserialize(did, *key, r.value, r.signature, r.seq);
    if (!doc) {
      log::emit(log::Level::Warn, resolver_cpp::TARGET, "DHT record verification failed",
                {{"did", did}, {"error", doc.error().to_string()}});
    } else {
      dht_valid = Validated{{std::move(*doc), ResolvedDidDocument::Source::Dht, {}, r.seq}, r.value, r.signature};
    }
  }

  // The sequence floor: nothing older than a record already accepted, even
  // after its document expired or was dropped from the cache.
  if (auto floor = cache_->peek_sequence(did)) {
    if (relay_valid && relay_valid->resolved.seq < *floor) {
      log::emit(log::Level::Warn, resolver_cpp::TARGET, "relay returned stale seq, rejecting",
                {{"did", did}, {"received_seq", relay_valid->resolved.seq}, {"cached_seq", *floor}});
      relay_valid.reset();
    }
    if (dht_valid && dht_valid->resolved.seq < *floor) {
      log::emit(log::Level::Warn, resolver_cpp::TARGET, "DHT returned stale seq, rejecting",
                {{"did", did}, {"received_seq", dht_valid->resolved.seq}, {"cached_seq", *floor}});
      dht_valid.reset();
    }
  }

  std::optional<Validated> winner;
  std::optional<HealingInfo> healing;
  if (relay_valid && dht_valid) {
    if (relay_valid->resolved.seq > dht_valid->resolved.seq) {
      healing = HealingInfo{relay_valid->value, StaleLayer{true, {}}, relay_valid->signature, relay_valid->resolved.seq};
      winner = std::move(relay_valid);
    } else if (dht_valid->resolved.seq > relay_valid->resolved.seq) {
      healing = HealingInfo{dht_valid->value, StaleLayer{false, urls}, dht_valid->signature, dht_valid->resolved.seq};
      winner = std::move(dht_valid);
    } else {
      winner = std::move(relay_valid);
    }
  } else if (relay_valid) {
    winner = std::move(relay_valid);
  } else if (dht_valid) {
    winner = std::move(dht_valid);
  }

  if (winner) cache_->insert(did, winner->resolved.document, winner->resolved.seq);

  if (healing && healer_) {
    log::emit(log::Level::Info, resolver_cpp::TARGET, "triggering protocol-level healing",
              {{"did", did}, {"fresher_seq", healing->seq}, {"stale_layer", healing->stale_layer.debug()}});
    std::thread([healer = healer_, did, info = std::move(*healing)] {
      try {
        healer->heal(did, info);
      } catch (const std::exception& e) {
        log::emit(log::Level::Warn, resolver_cpp::TARGET,
                  std::string("protocol-level healing task panicked: ") + e.what());
      } catch (...) {
        log::emit(log::Level::Warn, resolver_cpp::TARGET, "protocol-level healing task panicked: unknown error");
      }
    }).detach();
  }

  if (!winner) return Answer{};
  return Answer{std::move(winner->resolved)};
}

}  // namespace qor::identity
