#include "transport/blob_store/backend.h"

namespace qor::transport::native {

BlobStorageBackend BlobStorageBackend::in_memory() {
  return BlobStorageBackend(InMemoryBlobStorage::with_capacity(InMemoryBlobStorage::DEFAULT_CAPACITY));
}

StorageResult<BlobStorageBackend> BlobStorageBackend::embedded(const std::string& path) {
  return EmbeddedBlobStore::open_with_clock(path, system_clock()).map([](EmbeddedBlobStore s) {
    return BlobStorageBackend(std::move(s));
  });
}

StorageResult<StoredBlob> BlobStorageBackend::store(Id32 routing_id, Id32 blob_id,
                                                    std::optional<Id32> recipient_hint, std::uint32_t blob_ttl,
                                                    util::Bytes blob) {
  return with_store([&](BlobStorage& s) {
    return s.store(routing_id, blob_id, recipient_hint, blob_ttl, std::move(blob));
  });
}

StorageResult<std::optional<StoredBlob>> BlobStorageBackend::get(const Id32& blob_id) {
  return with_store([&](BlobStorage& s) { return s.get(blob_id); });
}

StorageResult<std::vector<StoredBlob>> BlobStorageBackend::query(const Id32& routing_id,
                                                                 std::optional<std::uint64_t> since,
                                                                 std::uint32_t limit) {
  return with_store([&](BlobStorage& s) { return s.query(routing_id, since, limit); });
}

StorageResult<bool> BlobStorageBackend::delete_blob(const Id32& blob_id) {
  return with_store([&](BlobStorage& s) { return s.delete_blob(blob_id); });
}

StorageResult<std::uint64_t> BlobStorageBackend::purge_expired() {
  return with_store([](BlobStorage& s) { return s.purge_expired(); });
}

bool BlobStorageBackend::blocks() const {
  return std::visit([](const auto& s) { return static_cast<const BlobStorage&>(s).blocks(); }, store_);
}

}  // namespace qor::transport::native
