#pragma once
// Blobs in an S3 bucket: one object per blob (bytes and attributes as user
// metadata) and two empty index objects, one under the routing id and one
// under the expiry time, found by listing key prefixes.
#include <memory>
#include <string>

#include "s3/client.h"
#include "transport/blob_store/blob_storage.h"

namespace qor::transport::native {

class S3BlobStore final : public BlobStorage {
 public:
  // The bucket must exist; the store creates nothing.
  S3BlobStore(std::shared_ptr<s3::Client> client, std::string bucket, std::string key_prefix, Clock clock);

  StorageResult<StoredBlob> store(Id32 routing_id, Id32 blob_id, std::optional<Id32> recipient_hint,
                                  std::uint32_t blob_ttl, util::Bytes blob) override;
  StorageResult<std::optional<StoredBlob>> get(const Id32& blob_id) override;
  StorageResult<std::vector<StoredBlob>> query(const Id32& routing_id, std::optional<std::uint64_t> since,
                                               std::uint32_t limit) override;
  StorageResult<bool> delete_blob(const Id32& blob_id) override;
  StorageResult<std::uint64_t> purge_expired() override;

  std::string blob_key(const Id32& blob_id) const;
  std::string routing_key(const Id32& routing_id, const Id32& blob_id) const;
  std::string expiry_key(std::uint64_t expires_at, const Id32& blob_id) const;

 // The blob attributes read back from a blob object's metadata.
  struct Attributes;

 private:
  StorageResult<std::optional<std::pair<Attributes, util::Bytes>>> fetch(const std::string& key);

  std::shared_ptr<s3::Client> client_;
  std::string bucket_;
  std::string key_prefix_;
  Clock clock_;
};

// Metadata readers, shared with tests of stored objects.
namespace s3_metadata {
// Why text is not hexadecimal ("Odd number of digits", "Invalid character 'x' at position n").
std::optional<std::string> hex_fault(std::string_view text);
tl::expected<Id32, std::string> parse_hex_32(std::string_view text);
tl::expected<std::uint64_t, std::string> parse_u64(std::string_view text);
}  // namespace s3_metadata

}  // namespace qor::transport::native
