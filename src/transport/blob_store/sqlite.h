#pragma once
// Blobs as rows of the table "blobs" in an SQLite (SQLCipher) database, one
// statement per operation on one connection.
#include <memory>
#include <string>

#include "bytes/secret_bytes.h"
#include "transport/blob_store/blob_storage.h"

struct sqlite3;

namespace qor::transport::native {

class SqliteBlobStore final : public BlobStorage {
 public:
  // Takes ownership of an open connection whose database already has the table.
  static SqliteBlobStore from_connection(sqlite3* db, Clock clock);
  // Opens (creating when missing) the database file, keyed with a raw 32-byte
  // key when one is given, and creates the table and its indexes when missing.
  static StorageResult<SqliteBlobStore> open(const std::string& path, const util::SecretBytes* key, Clock clock);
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
  explicit SqliteBlobStore(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qor::transport::native
