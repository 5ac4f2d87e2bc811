#include "mls/storage.h"

namespace mls {

Result<void> InMemoryStorage::put(ByteView key, ByteView value) {
  entries_[Bytes(key.begin(), key.end())] = SecretBytes(value);
  return {};
}

Result<std::optional<Bytes>> InMemoryStorage::get(ByteView key) const {
  auto it = entries_.find(Bytes(key.begin(), key.end()));
  if (it == entries_.end()) return std::optional<Bytes>{};
  return std::optional<Bytes>{it->second.expose_copy()};
}

Result<void> InMemoryStorage::remove(ByteView key) {
  entries_.erase(Bytes(key.begin(), key.end()));
  return {};
}

}  // namespace mls
