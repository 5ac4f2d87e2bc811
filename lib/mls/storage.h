#pragma once
// The small key-value interface through which group state and key-package
// secrets are kept, and an in-memory implementation of it.
#include <map>
#include <optional>

#include "mls/common.h"

namespace mls {

class Storage {
 public:
  virtual ~Storage() = default;
  virtual Result<void> put(ByteView key, ByteView value) = 0;
  virtual Result<std::optional<Bytes>> get(ByteView key) const = 0;
  virtual Result<void> remove(ByteView key) = 0;
};

class InMemoryStorage : public Storage {
 public:
  Result<void> put(ByteView key, ByteView value) override;
  Result<std::optional<Bytes>> get(ByteView key) const override;
  Result<void> remove(ByteView key) override;
  // Every entry, for export; values hold secrets.
  const std::map<Bytes, SecretBytes>& entries() const { return entries_; }
  void clear() { entries_.clear(); }

 private:
  std::map<Bytes, SecretBytes> entries_;
};

}  // namespace mls
