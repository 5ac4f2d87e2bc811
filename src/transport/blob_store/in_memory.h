#pragma once
// Blobs in process memory, bounded by a number of entries and a number of
// blob bytes. The default store.
#include <cstddef>
#include <memory>

#include "transport/blob_store/blob_storage.h"

namespace qor::transport::native {

class InMemoryBlobStorage final : public BlobStorage {
 public:
  static constexpr std::size_t DEFAULT_CAPACITY = 100'000;
  // Blob bytes held at most (expired ones count until they are purged).
  static constexpr std::uint64_t DEFAULT_BYTE_CAPACITY = std::uint64_t{2} << 30;

  static InMemoryBlobStorage with_capacity(std::size_t capacity,
                                           std::uint64_t byte_capacity = DEFAULT_BYTE_CAPACITY);
  static InMemoryBlobStorage with_capacity_and_clock(std::size_t capacity, Clock clock,
                                                     std::uint64_t byte_capacity = DEFAULT_BYTE_CAPACITY);

  std::size_t capacity() const;
  std::uint64_t byte_capacity() const;
  std::uint64_t bytes_held() const;

  // Fails with StorageFull when the entry count or the byte capacity would be exceeded.
  StorageResult<StoredBlob> store(Id32 routing_id, Id32 blob_id, std::optional<Id32> recipient_hint,
                                  std::uint32_t blob_ttl, util::Bytes blob) override;
  StorageResult<std::optional<StoredBlob>> get(const Id32& blob_id) override;
  StorageResult<std::vector<StoredBlob>> query(const Id32& routing_id, std::optional<std::uint64_t> since,
                                               std::uint32_t limit) override;
  StorageResult<bool> delete_blob(const Id32& blob_id) override;
  StorageResult<std::uint64_t> purge_expired() override;
  bool blocks() const override { return false; }

 private:
  struct State;
  explicit InMemoryBlobStorage(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qor::transport::native
