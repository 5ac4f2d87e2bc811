#include "identity/custody_pre_rotation.h"

namespace qor::identity {

using platform::PreRotationCustodyError;
using Kind = PreRotationCustodyError::Kind;

platform::PreRotationResult<std::uint64_t> CustodyPreRotationCustody::store_committed_pre_rotation_key(
    util::SecretBytes seed, const platform::PublicKey& public_key) {
  if (fallback_) return fallback_->store_committed_pre_rotation_key(std::move(seed), public_key);
  auto handle = custody_->import_ed25519_signing_key(seed);
  if (!handle && handle.error().kind() == platform::PlatformError::Kind::Unsupported) {
    fallback_ = std::make_unique<platform::InMemoryPreRotationCustody>();
    return fallback_->store_committed_pre_rotation_key(std::move(seed), public_key);
  }
  if (!handle) return tl::unexpected(PreRotationCustodyError(Kind::StorageFailed, handle.error().to_string()));
  auto stored = custody_->public_key(*handle);
  if (!stored) return tl::unexpected(PreRotationCustodyError(Kind::StorageFailed, stored.error().to_string()));
  if (*stored != public_key) {
    return tl::unexpected(PreRotationCustodyError(Kind::PublicKeyMismatch, "imported key differs from the commitment"));
  }
  return handle->value;
}

platform::PreRotationResult<platform::PublicKey> CustodyPreRotationCustody::committed_pre_rotation_public_key(
    std::uint64_t handle) {
  if (fallback_) return fallback_->committed_pre_rotation_public_key(handle);
  auto key = custody_->public_key(platform::KeyHandle{handle});
  if (!key) {
    auto kind = key.error().kind() == platform::PlatformError::Kind::KeyNotFound ? Kind::HandleNotFound
                                                                                  : Kind::Unavailable;
    return tl::unexpected(PreRotationCustodyError(kind, key.error().to_string()));
  }
  return *key;
}

platform::PreRotationResult<util::SecretBytes> CustodyPreRotationCustody::take_committed_pre_rotation_key(
    std::uint64_t handle) {
  if (fallback_) return fallback_->take_committed_pre_rotation_key(handle);
  if (!exporter_) {
    return tl::unexpected(PreRotationCustodyError(Kind::Unavailable, "the key custody does not export keys"));
  }
  auto seed = exporter_(platform::KeyHandle{handle});
  if (!seed) {
    auto kind = seed.error().kind() == platform::PlatformError::Kind::KeyNotFound ? Kind::HandleNotFound
                                                                                   : Kind::Unavailable;
    return tl::unexpected(PreRotationCustodyError(kind, seed.error().to_string()));
  }
  return std::move(*seed);
}

}  // namespace qor::identity
