#include "transport/blob_store/in_memory.h"

#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "bytes/id_hash.h"

namespace qor::transport::native {

namespace {

// Where a blob stands in its routing id's list: by storing time, then by the
// order of storing, so that equal times keep the order in which blobs came.
using Position = std::pair<std::uint64_t, std::uint64_t>;

struct BlobEntry {
  StoredBlob record;
  std::uint64_t expires_at;
  Position position;
};

using RoutingList = std::map<Position, Id32>;

}  // namespace

// One lock guards the blobs and the routing index together, so that the two
// never disagree. Every change under it is a hash lookup and a tree step:
// storing, re-storing and deleting cost the same whatever a routing id holds,
// and a query reads its routing id's blobs in order and stops at `limit`.
struct InMemoryBlobStorage::State {
  std::shared_mutex lock;
  std::unordered_map<Id32, BlobEntry, util::SeededId32Hash> blobs;
  std::unordered_map<Id32, RoutingList, util::SeededId32Hash> routing;
  std::uint64_t bytes = 0;  // blob bytes held, expired ones included
  std::uint64_t next_order = 0;
  Clock clock;
  std::size_t capacity;
  std::uint64_t byte_capacity;

  void unlist(const Id32& routing_id, const Position& position) {
    auto it = routing.find(routing_id);
    if (it == routing.end()) return;
    it->second.erase(position);
    if (it->second.empty()) routing.erase(it);
  }
};

InMemoryBlobStorage InMemoryBlobStorage::with_capacity(std::size_t capacity, std::uint64_t byte_capacity) {
  return with_capacity_and_clock(capacity, system_clock(), byte_capacity);
}

InMemoryBlobStorage InMemoryBlobStorage::with_capacity_and_clock(std::size_t capacity, Clock clock,
                                                                 std::uint64_t byte_capacity) {
  auto state = std::make_shared<State>();
  state->clock = std::move(clock);
  state->capacity = capacity;
  state->byte_capacity = byte_capacity;
  return InMemoryBlobStorage(std::move(state));
}

std::size_t InMemoryBlobStorage::capacity() const { return state_->capacity; }
std::uint64_t InMemoryBlobStorage::byte_capacity() const { return state_->byte_capacity; }

std::uint64_t InMemoryBlobStorage::bytes_held() const {
  std::shared_lock lock(state_->lock);
  return state_->bytes;
}

StorageResult<StoredBlob> InMemoryBlobStorage::store(Id32 routing_id, Id32 blob_id,
                                                     std::optional<Id32> recipient_hint, std::uint32_t blob_ttl,
                                                     util::Bytes blob) {
  auto& s = *state_;
  const std::uint64_t stored_at = (*s.clock)();
  const std::uint64_t size = blob.size();
  std::unique_lock lock(s.lock);
  auto it = s.blobs.find(blob_id);
  std::uint64_t freed = 0;
  if (it != s.blobs.end()) {
    if (it->second.expires_at > stored_at)
      return tl::unexpected(StorageError::already_stored(it->second.record.routing_id));
    freed = it->second.record.blob.size();
  } else if (s.blobs.size() >= s.capacity) {
    return tl::unexpected(StorageError::storage_full());
  }
  const std::uint64_t kept = s.bytes - freed;
  if (kept > s.byte_capacity || size > s.byte_capacity - kept) return tl::unexpected(StorageError::storage_full());

  StoredBlob record{routing_id, blob_id, recipient_hint, blob_ttl, stored_at, blob};
  const Position position{stored_at, s.next_order++};
  if (it != s.blobs.end()) {
    // An expired blob still held: replaced whole, listed anew.
    s.unlist(it->second.record.routing_id, it->second.position);
    it->second = BlobEntry{std::move(record), expiry_time(stored_at, blob_ttl), position};
  } else {
    s.blobs.emplace(blob_id, BlobEntry{std::move(record), expiry_time(stored_at, blob_ttl), position});
  }
  s.bytes = s.bytes - freed + size;
  s.routing[routing_id].emplace(position, blob_id);
  lock.unlock();
  return StoredBlob{routing_id, blob_id, recipient_hint, blob_ttl, stored_at, std::move(blob)};
}

StorageResult<std::optional<StoredBlob>> InMemoryBlobStorage::get(const Id32& blob_id) {
  auto& s = *state_;
  std::shared_lock lock(s.lock);
  const std::uint64_t now = (*s.clock)();
  auto it = s.blobs.find(blob_id);
  if (it == s.blobs.end() || it->second.expires_at <= now) return std::optional<StoredBlob>{};
  return std::optional<StoredBlob>{it->second.record};
}

StorageResult<std::vector<StoredBlob>> InMemoryBlobStorage::query(const Id32& routing_id,
                                                                  std::optional<std::uint64_t> since,
                                                                  std::uint32_t limit) {
  auto& s = *state_;
  std::shared_lock lock(s.lock);
  const std::uint64_t now = (*s.clock)();
  std::vector<StoredBlob> out;
  auto list = s.routing.find(routing_id);
  if (list == s.routing.end() || limit == 0) return out;
  auto& ids = list->second;
  auto from = ids.begin();
  if (since) {
    if (*since == std::numeric_limits<std::uint64_t>::max()) return out;
    from = ids.lower_bound(Position{*since + 1, 0});
  }
  for (auto at = from; at != ids.end() && out.size() < limit; ++at) {
    auto it = s.blobs.find(at->second);
    if (it == s.blobs.end() || it->second.expires_at <= now) continue;
    out.push_back(it->second.record);
  }
  return out;
}

StorageResult<bool> InMemoryBlobStorage::delete_blob(const Id32& blob_id) {
  auto& s = *state_;
  std::unique_lock lock(s.lock);
  auto it = s.blobs.find(blob_id);
  if (it == s.blobs.end()) return false;
  s.unlist(it->second.record.routing_id, it->second.position);
  s.bytes -= it->second.record.blob.size();
  s.blobs.erase(it);
  return true;
}

StorageResult<std::uint64_t> InMemoryBlobStorage::purge_expired() {
  auto& s = *state_;
  const std::uint64_t now = (*s.clock)();
  std::unique_lock lock(s.lock);
  std::uint64_t purged = 0;
  for (auto it = s.blobs.begin(); it != s.blobs.end();) {
    if (it->second.expires_at <= now) {
      s.unlist(it->second.record.routing_id, it->second.position);
      s.bytes -= it->second.record.blob.size();
      it = s.blobs.erase(it);
      ++purged;
    } else {
      ++it;
    }
  }
  return purged;
}

}  // namespace qor::transport::native
