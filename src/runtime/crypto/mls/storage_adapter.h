#pragma once
// The key-value interface through which the MLS side of the runtime keeps its
// durable records (consumed init keys, key-package records). Keys and values
// pass through unchanged: a record lies in the instance's store under exactly
// the key its caller chose.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "platform/error.h"
#include "platform/storage.h"

namespace qor::runtime::crypto::mls::storage_adapter {

struct MlsStorageError {
  platform::PlatformError platform;
  // "storage error: {platform error text}"
  std::string to_string() const;
  bool operator==(const MlsStorageError&) const = default;
};

template <class T>
using Result = tl::expected<T, MlsStorageError>;

class MlsStorageAdapter {
 public:
  virtual ~MlsStorageAdapter() = default;
  virtual Result<void> store(std::string_view key, util::ByteView value) = 0;
  // Nothing (not an error) when the key is absent.
  virtual Result<std::optional<util::Bytes>> retrieve(std::string_view key) = 0;
  // An absent key is not an error.
  virtual Result<void> remove(std::string_view key) = 0;
};

// Forwards every call to a platform Storage on the calling task.
class SpawnBlockingStorageAdapter final : public MlsStorageAdapter {
 public:
  explicit SpawnBlockingStorageAdapter(std::shared_ptr<platform::Storage> storage) : storage_(std::move(storage)) {}
  Result<void> store(std::string_view key, util::ByteView value) override;
  Result<std::optional<util::Bytes>> retrieve(std::string_view key) override;
  Result<void> remove(std::string_view key) override;

 private:
  std::shared_ptr<platform::Storage> storage_;
};

}  // namespace qor::runtime::crypto::mls::storage_adapter
