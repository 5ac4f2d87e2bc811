#include "platform/encrypting_adapter.h"

#include "primitives/primitives.h"

namespace qor::platform {

namespace {
constexpr std::size_t ADAPTER_NONCE_LEN = 12;
constexpr std::size_t ADAPTER_TAG_LEN = 16;
}  // namespace

Result<std::shared_ptr<EncryptingAdapter>> EncryptingAdapter::create(util::SecretBytes key,
                                                                     std::shared_ptr<Storage> inner) {
  if (key.size() != 32)
    return storage_error("invalid encryption key: expected 32 bytes, got " + std::to_string(key.size()));
  if (!inner) return storage_error("no store to wrap");
  return std::shared_ptr<EncryptingAdapter>(new EncryptingAdapter(std::move(key), std::move(inner)));
}

Result<util::Bytes> EncryptingAdapter::seal(util::ByteView plaintext, util::ByteView aad) const {
  util::Bytes out = primitives::random_bytes(ADAPTER_NONCE_LEN);
  auto ct = primitives::aes_gcm_seal(key_.view(), out, aad, plaintext);
  if (!ct) return storage_error("encryption failed: " + ct.error());
  out.insert(out.end(), ct->begin(), ct->end());
  return out;
}

Result<util::Bytes> EncryptingAdapter::open(util::ByteView sealed, util::ByteView aad) const {
  if (sealed.size() < ADAPTER_NONCE_LEN + ADAPTER_TAG_LEN) return storage_error("encrypted data too short");
  auto pt = primitives::aes_gcm_open(key_.view(), sealed.first(ADAPTER_NONCE_LEN), aad, sealed.subspan(ADAPTER_NONCE_LEN));
  if (!pt) return storage_error("decryption failed: " + pt.error());
  return std::move(*pt);
}

Result<void> EncryptingAdapter::store(std::string_view key, util::ByteView value) {
  if (auto r = check_key(key); !r) return r;
  auto sealed = seal(value, util::as_bytes(key));
  if (!sealed) return tl::unexpected(sealed.error());
  return inner_->store(key, *sealed);
}

Result<std::optional<util::Bytes>> EncryptingAdapter::retrieve(std::string_view key) {
  auto v = inner_->retrieve(key);
  if (!v || !v->has_value()) return v;
  auto pt = open(**v, util::as_bytes(key));
  if (!pt) return tl::unexpected(pt.error());
  return std::optional<util::Bytes>(std::move(*pt));
}

Result<void> EncryptingAdapter::delete_key(std::string_view key) { return inner_->delete_key(key); }
Result<bool> EncryptingAdapter::exists(std::string_view key) { return inner_->exists(key); }
Result<std::vector<std::string>> EncryptingAdapter::list_keys(std::string_view prefix) {
  return inner_->list_keys(prefix);
}
Result<std::uint64_t> EncryptingAdapter::delete_prefix(std::string_view prefix) {
  return inner_->delete_prefix(prefix);
}

}  // namespace qor::platform
