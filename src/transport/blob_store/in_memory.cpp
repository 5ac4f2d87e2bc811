#include "transport/blob_store/in_memory.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "transport/blob_store/id32_hash.h"

namespace qor::transport::native {

namespace {

struct BlobEntry {
  StoredBlob record;
  std::uint64_t expires_at;
};

using RoutingIndex = std::unordered_map<Id32, std::vector<Id32>, Id32Hash>;

// Takes blob_id out of the routing id's list and drops the list when it empties.
void unlist(RoutingIndex& index, const Id32& routing_id, const Id32& blob_id) {
  auto it = index.find(routing_id);
  if (it == index.end()) return;
  std::erase(it->second, blob_id);
  if (it->second.empty()) index.erase(it);
}

}  // namespace

// Lock order where both are held: blobs before routing.
struct InMemoryBlobStorage::State {
  std::shared_mutex blobs_lock;
  std::unordered_map<Id32, BlobEntry, Id32Hash> blobs;
  std::shared_mutex routing_lock;
  RoutingIndex routing;
  Clock clock;
  std::size_t capacity;
};

InMemoryBlobStorage InMemoryBlobStorage::with_capacity(std::size_t capacity) {
  return with_capacity_and_clock(capacity, system_clock());
}

InMemoryBlobStorage InMemoryBlobStorage::with_capacity_and_clock(std::size_t capacity, Clock clock) {
  auto state = std::make_shared<State>();
  state->clock = std::move(clock);
  state->capacity = capacity;
  return InMemoryBlobStorage(std::move(state));
}

std::size_t InMemoryBlobStorage::capacity() const { return state_->capacity; }

StorageResult<StoredBlob> InMemoryBlobStorage::store(Id32 routing_id, Id32 blob_id,
                                                     std::optional<Id32> recipient_hint, std::uint32_t blob_ttl,
                                                     util::Bytes blob) {
  auto& s = *state_;
  const std::uint64_t stored_at = (*s.clock)();
  StoredBlob record{routing_id, blob_id, recipient_hint, blob_ttl, stored_at, std::move(blob)};
  BlobEntry entry{record, expiry_time(stored_at, blob_ttl)};

  std::optional<Id32> replaced_routing;
  {
    std::unique_lock lock(s.blobs_lock);
    auto it = s.blobs.find(blob_id);
    if (it == s.blobs.end()) {
      if (s.blobs.size() >= s.capacity) return tl::unexpected(StorageError::storage_full());
      s.blobs.emplace(blob_id, std::move(entry));
    } else {
      replaced_routing = it->second.record.routing_id;
      it->second = std::move(entry);
    }
  }
  {
    std::unique_lock lock(s.routing_lock);
    if (replaced_routing) unlist(s.routing, *replaced_routing, blob_id);
    s.routing[routing_id].push_back(blob_id);
  }
  return record;
}

StorageResult<std::optional<StoredBlob>> InMemoryBlobStorage::get(const Id32& blob_id) {
  auto& s = *state_;
  std::shared_lock lock(s.blobs_lock);
  const std::uint64_t now = (*s.clock)();
  auto it = s.blobs.find(blob_id);
  if (it == s.blobs.end() || it->second.expires_at <= now) return std::optional<StoredBlob>{};
  return std::optional<StoredBlob>{it->second.record};
}

StorageResult<std::vector<StoredBlob>> InMemoryBlobStorage::query(const Id32& routing_id,
                                                                  std::optional<std::uint64_t> since,
                                                                  std::uint32_t limit) {
  auto& s = *state_;
  std::shared_lock blobs_lock(s.blobs_lock);
  std::shared_lock routing_lock(s.routing_lock);
  const std::uint64_t now = (*s.clock)();
  std::vector<StoredBlob> out;
  auto list = s.routing.find(routing_id);
  if (list == s.routing.end()) return out;
  for (const auto& id : list->second) {
    auto it = s.blobs.find(id);
    if (it == s.blobs.end() || it->second.expires_at <= now) continue;
    if (since && it->second.record.stored_at <= *since) continue;
    out.push_back(it->second.record);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const StoredBlob& a, const StoredBlob& b) { return a.stored_at < b.stored_at; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

StorageResult<bool> InMemoryBlobStorage::delete_blob(const Id32& blob_id) {
  auto& s = *state_;
  Id32 routing_id;
  {
    std::unique_lock lock(s.blobs_lock);
    auto it = s.blobs.find(blob_id);
    if (it == s.blobs.end()) return false;
    routing_id = it->second.record.routing_id;
    s.blobs.erase(it);
  }
  std::unique_lock lock(s.routing_lock);
  unlist(s.routing, routing_id, blob_id);
  return true;
}

StorageResult<std::uint64_t> InMemoryBlobStorage::purge_expired() {
  auto& s = *state_;
  const std::uint64_t now = (*s.clock)();
  std::unique_lock blobs_lock(s.blobs_lock);
  std::unique_lock routing_lock(s.routing_lock);
  std::vector<std::pair<Id32, Id32>> expired;
  for (const auto& [id, entry] : s.blobs) {
    if (entry.expires_at <= now) expired.emplace_back(id, entry.record.routing_id);
  }
  for (const auto& [id, routing_id] : expired) {
    s.blobs.erase(id);
    unlist(s.routing, routing_id, id);
  }
  return expired.size();
}

}  // namespace qor::transport::native
