#pragma once
// The key-value interface behind every piece of persistent state. Keys are
// UTF-8 strings ordered byte-wise; values are opaque bytes. Calls block the
// calling thread for their file or database work.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/bytes.h"
#include "platform/error.h"

namespace qor::platform {

class Storage {
 public:
  virtual ~Storage() = default;

  virtual Result<void> store(std::string_view key, util::ByteView value) = 0;
  // Absent is not an error.
  virtual Result<std::optional<util::Bytes>> retrieve(std::string_view key) = 0;
  // Deleting an absent key succeeds.
  virtual Result<void> delete_key(std::string_view key) = 0;
  virtual Result<bool> exists(std::string_view key);
  // Every key that starts with the prefix (plain byte-wise test), ascending.
  virtual Result<std::vector<std::string>> list_keys(std::string_view prefix) = 0;
  // Removes every key that starts with the prefix; returns how many.
  virtual Result<std::uint64_t> delete_prefix(std::string_view prefix);
};

// Keys must be valid UTF-8: a StorageError "invalid key: ..." otherwise.
Result<void> check_key(std::string_view key);
bool is_valid_utf8(std::string_view text);
inline bool starts_with_bytes(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace qor::platform
