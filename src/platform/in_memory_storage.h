#pragma once
// A store that keeps everything in process memory.
#include <mutex>
#include <unordered_map>

#include "platform/storage.h"

namespace qor::platform {

class InMemoryStorage final : public Storage {
 public:
  Result<void> store(std::string_view key, util::ByteView value) override;
  Result<std::optional<util::Bytes>> retrieve(std::string_view key) override;
  Result<void> delete_key(std::string_view key) override;
  Result<bool> exists(std::string_view key) override;
  Result<std::vector<std::string>> list_keys(std::string_view prefix) override;
  Result<std::uint64_t> delete_prefix(std::string_view prefix) override;

 private:
  std::mutex mu_;
  std::unordered_map<std::string, util::Bytes> table_;
};

}  // namespace qor::platform
