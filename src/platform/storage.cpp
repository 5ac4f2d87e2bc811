#include "platform/storage.h"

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

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points above U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

Result<void> check_key(std::string_view key) {
  if (!is_valid_utf8(key)) return storage_error("invalid key: not valid UTF-8");
  return {};
}

}  // namespace qor::platform
