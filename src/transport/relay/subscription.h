#pragma once
// Which relay connections want the blobs published to each routing id, and
// the fan-out of a freshly stored blob to them. Fan-out never waits for a
// slow subscriber: a full or closed queue misses the blob and is logged.
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "transport/protocol/protocol.h"
#include "transport/relay/outgoing.h"

namespace qor::transport::relay {

using native::protocol::Id32;

inline constexpr std::size_t MAX_SUBSCRIBERS_PER_ROUTING_ID = 1'000;
inline constexpr std::size_t MAX_TOTAL_SUBSCRIPTIONS = 100'000;

struct SubscriberEntry {
  OutSender sender;
  std::uint64_t owner_id;
};

class SubscriptionRegistry {
 public:
  using Map = std::map<Id32, std::vector<SubscriberEntry>>;

  // Adds (or renews, moving to the end) this owner's entry for the routing id.
  tl::expected<void, std::string> register_subscriber(const Id32& routing_id, std::uint64_t owner_id, OutSender sender);
  // Removes this owner's entries; true when it had one and the routing id then has
  // no subscriber left (and is removed). An owner without an entry changes
  // nothing and yields false, also for a restored routing id with an empty list.
  bool remove_owner(const Id32& routing_id, std::uint64_t owner_id);
  // Inserts the routing id with an empty list unless present (restored subscriptions).
  void insert_empty(const Id32& routing_id);

  // Sends a copy of the BLOB record to every subscriber of its routing id,
  // at once or each after a random delay below `delivery_jitter_ms`.
  // Completes when every attempt has finished.
  boost::asio::awaitable<void> deliver(const RelayMessage::Blob& blob, std::uint64_t delivery_jitter_ms);

  bool contains(const Id32& routing_id) const;
  std::size_t subscriber_count(const Id32& routing_id) const;
  std::vector<std::uint64_t> owners(const Id32& routing_id) const;
  std::size_t total() const;

  static tl::expected<void, std::string> register_subscriber_inner(Map& map, const Id32& routing_id,
                                                                   std::uint64_t owner_id, OutSender sender);

 private:
  mutable std::shared_mutex mu_;
  Map map_;
};

// Byte values as a list, the form the delivery log events use for ids.
std::string byte_list(const Id32& id);

}  // namespace qor::transport::relay
