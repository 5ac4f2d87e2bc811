#include "dht/dht_client.h"

#include <string>

namespace qor::dht {

tl::expected<void, DhtError> InMemoryDhtClient::publish(const ItemKey& key, util::ByteView value,
                                                        const ItemSignature& signature, std::uint64_t seq) {
  std::lock_guard lock(mu_);
  auto it = items_.find(key);
  if (it != items_.end() && seq <= it->second.seq) {
    return tl::unexpected(DhtError::publish("stale sequence number: received " + std::to_string(seq) +
                                            ", last known " + std::to_string(it->second.seq)));
  }
  items_[key] = DhtRecord{util::Bytes(value.begin(), value.end()), signature, seq};
  return {};
}

tl::expected<std::optional<DhtRecord>, DhtError> InMemoryDhtClient::resolve(const ItemKey& key) {
  std::lock_guard lock(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::optional<DhtRecord>{};
  return std::optional<DhtRecord>{it->second};
}

std::shared_ptr<DhtClient> process_dht_client() {
  static const std::shared_ptr<DhtClient> client = std::make_shared<InMemoryDhtClient>();
  return client;
}

}  // namespace qor::dht
