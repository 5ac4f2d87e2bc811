#pragma once
// One file per key under a base directory; "/" in a key makes directories.
// Files are created 0600 (directories 0700), written to a temporary file,
// flushed and renamed, and the directory is flushed.
#include <filesystem>
#include <memory>

#include "platform/storage.h"

namespace qor::platform {

class FilesystemStorage final : public Storage {
 public:
  static Result<std::shared_ptr<FilesystemStorage>> open(const std::filesystem::path& base);

  Result<void> store(std::string_view key, util::ByteView value) override;
  Result<std::optional<util::Bytes>> retrieve(std::string_view key) override;
  Result<void> delete_key(std::string_view key) override;
  Result<bool> exists(std::string_view key) override;
  Result<std::vector<std::string>> list_keys(std::string_view prefix) override;
  Result<std::uint64_t> delete_prefix(std::string_view prefix) override;

  const std::filesystem::path& base() const { return base_; }

 private:
  explicit FilesystemStorage(std::filesystem::path base) : base_(std::move(base)) {}
  Result<std::filesystem::path> key_to_path(std::string_view key) const;
  Result<std::filesystem::path> file_path(std::string_view key) const;
  std::filesystem::path base_;
};

}  // namespace qor::platform
