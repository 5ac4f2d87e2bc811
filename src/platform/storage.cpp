#include "platform/storage.h"

#include "bytes/utf8.h"

namespace qor::platform {

Result<bool> Storage::exists(std::string_view key) {
  auto v = retrieve(key);
  if (!v) return tl::unexpected(v.error());
  return v->has_value();
}

Result<std::uint64_t> Storage::delete_prefix(std::string_view prefix) {
  auto keys = list_keys(prefix);
  if (!keys) return tl::unexpected(keys.error());
  std::uint64_t n = 0;
  for (const auto& k : *keys) {
    auto r = delete_key(k);
    if (!r) return tl::unexpected(r.error());
    ++n;
  }
  return n;
}

bool is_valid_utf8(std::string_view text) { return util::is_utf8(text); }

Result<void> check_key(std::string_view key) {
  if (!is_valid_utf8(key)) return storage_error("invalid key: not valid UTF-8");
  return {};
}

}  // namespace qor::platform
