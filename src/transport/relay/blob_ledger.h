#pragma once
// The relay's account of the blobs published through it: who published each
// one (only that connection may delete it), where it is listed, and how many
// bytes of live blobs each peer address, each routing id and the whole relay
// hold, so that no address or routing id can fill the store for everyone.
//
// The ledger lives in memory. Blobs a persistent store held before the relay
// started are not in it: they count against no budget, and nobody may delete
// them before their time (the store still refuses to re-list or re-own them).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>

#include "bytes/id_hash.h"
#include "transport/protocol/protocol.h"

namespace qor::transport::relay {

using native::protocol::Id32;

struct StorageBudgets {
  std::uint64_t total = 0;          // bytes of live blobs in the whole relay
  std::uint64_t per_address = 0;    // per IPv4 address or IPv6 /64
  std::uint64_t per_routing_id = 0;
  std::uint64_t min_charge = 0;     // each blob counts at least this many bytes
};

// The key a peer's stored bytes are counted under: an IPv4 address as is (also
// when mapped into IPv6), an IPv6 address by its /64, since one host commonly
// holds a whole /64. Text that is no address is its own key.
std::string budget_address(const std::string& ip);

class BlobLedger {
 public:
  struct Admitted {};
  // The blob is already held (or being stored): nothing may change it.
  struct Held {
    Id32 routing_id;
    std::uint64_t owner_id;
  };
  enum class Refusal { Total, Address, RoutingId };
  using Admission = std::variant<Admitted, Held, Refusal>;

  explicit BlobLedger(StorageBudgets budgets) : budgets_(budgets) {}

  // Takes a place for a new blob (provisionally, until confirm or cancel), or
  // says why not. `now` is in the store's clock; blobs whose time has passed
  // are released first.
  Admission admit(const Id32& blob_id, const Id32& routing_id, const std::string& address, std::uint64_t owner_id,
                  std::uint64_t size, std::uint64_t now);
  // The store kept the blob until `expires_at`.
  void confirm(const Id32& blob_id, std::uint64_t expires_at);
  // The store did not take the blob: its place is given back.
  void cancel(const Id32& blob_id) { release(blob_id); }
  // The blob is gone (deleted): its bytes count no more.
  void release(const Id32& blob_id);

  // The connection that published a blob still in the ledger.
  std::optional<std::uint64_t> publisher(const Id32& blob_id) const;

  std::uint64_t total_bytes() const;
  std::uint64_t address_bytes(const std::string& address) const;
  std::uint64_t routing_bytes(const Id32& routing_id) const;
  std::size_t size() const;

 private:
  struct Entry {
    Id32 routing_id;
    std::string address;
    std::uint64_t owner_id;
    std::uint64_t charge;
    std::optional<std::uint64_t> expires_at;  // none while provisional
  };
  void release_locked(std::unordered_map<Id32, Entry, util::SeededId32Hash>::iterator it);
  void expire_locked(std::uint64_t now);

  StorageBudgets budgets_;
  mutable std::mutex mu_;
  std::unordered_map<Id32, Entry, util::SeededId32Hash> entries_;
  std::set<std::pair<std::uint64_t, Id32>> by_expiry_;
  std::unordered_map<std::string, std::uint64_t, util::SeededStringHash> per_address_;
  std::unordered_map<Id32, std::uint64_t, util::SeededId32Hash> per_routing_;
  std::uint64_t total_ = 0;
};

}  // namespace qor::transport::relay
