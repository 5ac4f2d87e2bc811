#pragma once
// Pre-rotation custody that keeps the committed next identity key in the key
// custody itself, imported as an Ed25519 key: with file custody it lives in
// the key file and survives the process, so a later process can still
// migrate the identity. The pre-rotation handle is the key custody handle.
// A custody that cannot import keys (a provider without an import method)
// keeps the key in memory instead, as kept_in_custody() then tells.
#include <functional>
#include <memory>

#include "platform/in_memory_custody.h"
#include "platform/key_custody.h"

namespace qor::identity {

class CustodyPreRotationCustody final : public platform::PreRotationCustody {
 public:
  // `exporter` hands out the seed behind a handle when the custody can.
  using Exporter = std::function<platform::Result<util::SecretBytes>(platform::KeyHandle)>;
  explicit CustodyPreRotationCustody(std::shared_ptr<platform::KeyCustody> custody, Exporter exporter = {})
      : custody_(std::move(custody)), exporter_(std::move(exporter)) {}

  platform::PreRotationResult<std::uint64_t> store_committed_pre_rotation_key(
      util::SecretBytes seed, const platform::PublicKey& public_key) override;
  platform::PreRotationResult<platform::PublicKey> committed_pre_rotation_public_key(std::uint64_t handle) override;
  // The seed when the custody can export it; the key stays in custody.
  platform::PreRotationResult<util::SecretBytes> take_committed_pre_rotation_key(std::uint64_t handle) override;

  bool kept_in_custody() const { return !fallback_; }

 private:
  std::shared_ptr<platform::KeyCustody> custody_;
  Exporter exporter_;
  std::unique_ptr<platform::InMemoryPreRotationCustody> fallback_;
};

}  // namespace qor::identity
