#pragma once
// Resolution of a did:dht DID through two independent layers at once: the
// DHT and the relays, each answer checked on its own (BEP 44 signature by the
// DID's key, UTF-8, JSON document, self-certification) and against the DID's
// sequence floor. The fresher layer wins (the relay on a tie); a divergence
// goes to a healer when there is one. Verified documents go into the cache.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dht/dht_client.h"
#include "did/document.h"
#include "identity/cache.h"
#include "identity/error.h"

namespace qor::identity {

struct ResolvedDidDocument {
  enum class Source { Cache, Dht, Relay };
  did::DidDocument document;
  Source source = Source::Cache;
  std::string relay_url;  // the relay that answered, for Source::Relay
  std::uint64_t seq = 0;
};

// One answer of the relay layer.
struct RelayRecord {
  util::Bytes value;
  std::string relay_url;
  dht::ItemSignature signature{};
  std::uint64_t seq = 0;
};

class RelayQuerier {
 public:
  virtual ~RelayQuerier() = default;
  // The DID's signed record from one of the relays, or none.
  virtual IdentityResult<std::optional<RelayRecord>> query(const std::string& did,
                                                           const std::vector<std::string>& relay_urls) = 0;
};

class NoOpRelayQuerier final : public RelayQuerier {
 public:
  IdentityResult<std::optional<RelayRecord>> query(const std::string&, const std::vector<std::string>&) override {
    return std::optional<RelayRecord>{};
  }
};

// The layer holding an older record: the DHT, or the relays asked.
struct StaleLayer {
  bool dht = true;
  std::vector<std::string> relay_urls;
  // "Dht" or "Relay { relay_urls: [...] }".
  std::string debug() const;
};

struct HealingInfo {
  util::Bytes value;
  StaleLayer stale_layer;
  dht::ItemSignature signature{};
  std::uint64_t seq = 0;
};

class DidHealer {
 public:
  virtual ~DidHealer() = default;
  virtual void heal(const std::string& did, const HealingInfo& info) = 0;
};

class DidResolver {
 public:
  virtual ~DidResolver() = default;
  // The verified document, none when no layer has one, or an error for a
  // malformed DID.
  virtual IdentityResult<std::optional<ResolvedDidDocument>> resolve(const std::string& did) = 0;
};

// The "#active" or "#agent" key of a document; none when missing or invalid.
std::optional<dht::ItemKey> verifying_key_from_document(const did::DidDocument& document, did::SigningKeyId key);

class DualLayerResolver final : public DidResolver {
 public:
  static constexpr std::chrono::milliseconds LAYER_TIMEOUT{10'000};

  DualLayerResolver(std::vector<std::string> relay_urls, std::shared_ptr<RelayQuerier> relay,
                    std::shared_ptr<dht::DhtClient> dht, std::shared_ptr<DidCache> cache,
                    std::shared_ptr<DidHealer> healer = nullptr,
                    std::chrono::milliseconds layer_timeout = LAYER_TIMEOUT);

  IdentityResult<std::optional<ResolvedDidDocument>> resolve(const std::string& did) override;

  const std::shared_ptr<DidCache>& cache() const { return cache_; }
  const std::vector<std::string>& relay_urls() const { return relay_urls_; }

 private:
  std::vector<std::string> relay_urls_;
  std::shared_ptr<RelayQuerier> relay_;
  std::shared_ptr<dht::DhtClient> dht_;
  std::shared_ptr<DidCache> cache_;
  std::shared_ptr<DidHealer> healer_;
  std::chrono::milliseconds layer_timeout_;
};

}  // namespace qor::identity
