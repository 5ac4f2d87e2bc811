#include "runtime/crypto/mls/storage_adapter.h"

namespace qor::runtime::crypto::mls::storage_adapter {

std::string MlsStorageError::to_string() const { return "storage error: " + platform.to_string(); }

Result<void> SpawnBlockingStorageAdapter::store(std::string_view key, util::ByteView value) {
  auto r = storage_->store(key, value);
  if (!r) return tl::unexpected(MlsStorageError{r.error()});
  return {};
}

Result<std::optional<util::Bytes>> SpawnBlockingStorageAdapter::retrieve(std::string_view key) {
  auto r = storage_->retrieve(key);
  if (!r) return tl::unexpected(MlsStorageError{r.error()});
  return std::move(*r);
}

Result<void> SpawnBlockingStorageAdapter::remove(std::string_view key) {
  auto r = storage_->delete_key(key);
  if (!r) return tl::unexpected(MlsStorageError{r.error()});
  return {};
}

}  // namespace qor::runtime::crypto::mls::storage_adapter
