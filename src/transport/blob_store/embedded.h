#pragma once
// Blobs in one file of an embedded transactional database (LMDB): the table
// "blobs" maps a blob id to its record, the multimap "routing" lists the blob
// ids of each routing id. Every change to both is one write transaction.
#include <cstdint>
#include <memory>
#include <string>

#include "transport/blob_store/blob_storage.h"

namespace qor::transport::native {

class EmbeddedBlobStore final : public BlobStorage {
 public:
  // Room the file may grow to. Address space only: the file takes what it holds.
  static constexpr std::uint64_t MAP_SIZE = std::uint64_t{64} << 30;

  // Opens the file at `path`, creating it (and the tables) when missing.
  static StorageResult<EmbeddedBlobStore> open_with_clock(const std::string& path, Clock clock);

  StorageResult<StoredBlob> store(Id32 routing_id, Id32 blob_id, std::optional<Id32> recipient_hint,
                                  std::uint32_t blob_ttl, util::Bytes blob) override;
  StorageResult<std::optional<StoredBlob>> get(const Id32& blob_id) override;
  StorageResult<std::vector<StoredBlob>> query(const Id32& routing_id, std::optional<std::uint64_t> since,
                                               std::uint32_t limit) override;
  StorageResult<bool> delete_blob(const Id32& blob_id) override;
  // Removes every expired record it can read. A record that does not decode is
  // left in place, counted and reported in a warning; the purge goes on.
  StorageResult<std::uint64_t> purge_expired() override;

  // How many unreadable records purges have skipped since the store was opened
  // (a record is counted again on each purge that meets it).
  std::uint64_t unreadable_records_skipped() const;

 private:
  struct State;
  explicit EmbeddedBlobStore(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qor::transport::native
