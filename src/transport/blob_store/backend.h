#pragma once
// The one value through which the relay, the node and the launcher reach
// whichever blob store was chosen. It forwards every operation unchanged.
#include <string>
#include <variant>

#include "transport/blob_store/blob_storage.h"
#include "transport/blob_store/embedded.h"
#include "transport/blob_store/in_memory.h"
#include "transport/blob_store/postgres.h"
#include "transport/blob_store/s3.h"
#include "transport/blob_store/sqlite.h"

namespace qor::transport::native {

class BlobStorageBackend final : public BlobStorage {
 public:
  using Store = std::variant<InMemoryBlobStorage, SqliteBlobStore, EmbeddedBlobStore, S3BlobStore, PostgresBlobStore>;

  // Wraps a store that its opener has built.
  explicit BlobStorageBackend(Store store) : store_(std::move(store)) {}

  // In memory, room for 100,000 blobs, system clock.
  static BlobStorageBackend in_memory();
  // The same as in_memory().
  static BlobStorageBackend make_default() { return in_memory(); }
  // The embedded-database file at `path`, system clock.
  static StorageResult<BlobStorageBackend> embedded(const std::string& path);

  const Store& held() const { return store_; }

  StorageResult<StoredBlob> store(Id32 routing_id, Id32 blob_id, std::optional<Id32> recipient_hint,
                                  std::uint32_t blob_ttl, util::Bytes blob) override;
  StorageResult<std::optional<StoredBlob>> get(const Id32& blob_id) override;
  StorageResult<std::vector<StoredBlob>> query(const Id32& routing_id, std::optional<std::uint64_t> since,
                                               std::uint32_t limit) override;
  StorageResult<bool> delete_blob(const Id32& blob_id) override;
  StorageResult<std::uint64_t> purge_expired() override;
  bool blocks() const override;

 private:
  template <class F>
  auto with_store(F&& f) {
    return std::visit([&](auto& s) { return f(static_cast<BlobStorage&>(s)); }, store_);
  }
  Store store_;
};

}  // namespace qor::transport::native
