#pragma once
// Wraps another store and keeps every value sealed with AES-256-GCM, bound to
// its storage key. Keys pass through in the clear.
#include <memory>

#include "bytes/secret_bytes.h"
#include "platform/storage.h"

namespace qor::platform {

class EncryptingAdapter final : public Storage {
 public:
  // The key must be 32 bytes.
  static Result<std::shared_ptr<EncryptingAdapter>> create(util::SecretBytes key, std::shared_ptr<Storage> inner);

  // nonce (12) || ciphertext || tag (16), with `aad` authenticated.
  Result<util::Bytes> seal(util::ByteView plaintext, util::ByteView aad) const;
  Result<util::Bytes> open(util::ByteView sealed, util::ByteView aad) const;

  Result<void> store(std::string_view key, util::ByteView value) override;
  Result<std::optional<util::Bytes>> retrieve(std::string_view key) override;
  Result<void> delete_key(std::string_view key) override;
  Result<bool> exists(std::string_view key) override;
  Result<std::vector<std::string>> list_keys(std::string_view prefix) override;
  Result<std::uint64_t> delete_prefix(std::string_view prefix) override;

 private:
  EncryptingAdapter(util::SecretBytes key, std::shared_ptr<Storage> inner)
      : key_(std::move(key)), inner_(std::move(inner)) {}
  util::SecretBytes key_;
  std::shared_ptr<Storage> inner_;
};

}  // namespace qor::platform
