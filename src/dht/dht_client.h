#pragma once
// The DHT as the identity layer sees it: mutable items addressed by a 32-byte
// Ed25519 key, published with a sequence number and a signature the caller
// made. The one implementation is a process-local store; every resolver and
// publisher of a process shares it (process_dht_client), so what one instance
// publishes another instance of the same process finds.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "dht/bep44.h"

namespace qor::dht {

struct DhtRecord {
  util::Bytes value;
  ItemSignature signature{};
  std::uint64_t seq = 0;
  bool operator==(const DhtRecord&) const = default;
};

class DhtClient {
 public:
  virtual ~DhtClient() = default;
  // Stores the item. The client does not check the signature; a sequence
  // number not greater than the stored one is refused (Publish).
  virtual tl::expected<void, DhtError> publish(const ItemKey& key, util::ByteView value,
                                               const ItemSignature& signature, std::uint64_t seq) = 0;
  // The current item under the key; none (not an error) when nothing is stored.
  // Callers verify the signature before using the value.
  virtual tl::expected<std::optional<DhtRecord>, DhtError> resolve(const ItemKey& key) = 0;
};

class InMemoryDhtClient final : public DhtClient {
 public:
  // A publish whose seq is not greater than the stored item's fails with
  // Publish "stale sequence number: received {seq}, last known {stored}" and
  // leaves the stored item as it was.
  tl::expected<void, DhtError> publish(const ItemKey& key, util::ByteView value, const ItemSignature& signature,
                                       std::uint64_t seq) override;
  tl::expected<std::optional<DhtRecord>, DhtError> resolve(const ItemKey& key) override;

 private:
  std::mutex mu_;
  std::map<ItemKey, DhtRecord> items_;
};

// The process-wide client, created on first use and never dropped.
std::shared_ptr<DhtClient> process_dht_client();

}  // namespace qor::dht
