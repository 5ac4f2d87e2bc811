#include "platform/in_memory_storage.h"

#include <algorithm>

namespace qor::platform {

Result<void> InMemoryStorage::store(std::string_view key, util::ByteView value) {
  if (auto r = check_key(key); !r) return r;
  util::Bytes copy(value.begin(), value.end());
  std::lock_guard g(mu_);
  table_.insert_or_assign(std::string(key), std::move(copy));
  return {};
}

Result<std::optional<util::Bytes>> InMemoryStorage::retrieve(std::string_view key) {
  if (auto r = check_key(key); !r) return tl::unexpected(r.error());
  std::lock_guard g(mu_);
  auto it = table_.find(std::string(key));
  if (it == table_.end()) return std::optional<util::Bytes>();
  return std::optional<util::Bytes>(it->second);
}

Result<void> InMemoryStorage::delete_key(std::string_view key) {
  if (auto r = check_key(key); !r) return r;
  std::lock_guard g(mu_);
  table_.erase(std::string(key));
  return {};
}

Result<bool> InMemoryStorage::exists(std::string_view key) {
  if (auto r = check_key(key); !r) return tl::unexpected(r.error());
  std::lock_guard g(mu_);
  return table_.contains(std::string(key));
}

Result<std::vector<std::string>> InMemoryStorage::list_keys(std::string_view prefix) {
  std::vector<std::string> keys;
  {
    std::lock_guard g(mu_);
    for (const auto& [k, v] : table_)
      if (starts_with_bytes(k, prefix)) keys.push_back(k);
  }
  // std::string compares as char, which may be signed: order by unsigned bytes.
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  return keys;
}

Result<std::uint64_t> InMemoryStorage::delete_prefix(std::string_view prefix) {
  std::lock_guard g(mu_);
  return static_cast<std::uint64_t>(
      std::erase_if(table_, [&](const auto& kv) { return starts_with_bytes(kv.first, prefix); }));
}

}  // namespace qor::platform
