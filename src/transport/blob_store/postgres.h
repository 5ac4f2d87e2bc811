#pragma once
// Blobs as rows of the table "blobs" in a PostgreSQL database, one statement
// per operation, each on a connection taken from a small pool.
#include <cstddef>
#include <memory>
#include <string>

#include "transport/blob_store/blob_storage.h"

namespace qor::transport::native {

class PostgresBlobStore final : public BlobStorage {
 public:
  struct Options {
    std::string conninfo;          // libpq connection string
    std::size_t pool_size = 4;     // connections opened on demand, at most this many
    bool create_schema = true;     // create the table and its indexes when missing
  };
  // Opens one connection at once (so that a wrong address fails here) and,
  // when asked, prepares the schema.
  static StorageResult<PostgresBlobStore> connect(Options options, Clock clock);
  // The table layout the statements expect, with the indexes they use.
  static const char* const SCHEMA;

  StorageResult<StoredBlob> store(Id32 routing_id, Id32 blob_id, std::optional<Id32> recipient_hint,
                                  std::uint32_t blob_ttl, util::Bytes blob) override;
  StorageResult<std::optional<StoredBlob>> get(const Id32& blob_id) override;
  StorageResult<std::vector<StoredBlob>> query(const Id32& routing_id, std::optional<std::uint64_t> since,
                                               std::uint32_t limit) override;
  StorageResult<bool> delete_blob(const Id32& blob_id) override;
  StorageResult<std::uint64_t> purge_expired() override;

 private:
  struct State;
  explicit PostgresBlobStore(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qor::transport::native
