#pragma once
// Signing with a key held in key custody, for consistency checkpoints of the
// event log and for context exports. The key never leaves custody; the
// signer holds only its handle. Custody calls may block.
#include <memory>

#include "event_log/event.h"
#include "platform/key_custody.h"
#include "runtime/context/persistence/export_import.h"

namespace qor::runtime::context::persistence {

class KeyCustodySigner final : public event_log::EventLogSigner, public ExportSigner {
 public:
  KeyCustodySigner(std::shared_ptr<platform::KeyCustody> custody, platform::KeyHandle handle)
      : custody_(std::move(custody)), handle_(handle) {}

  // The custody's error text on failure.
  tl::expected<util::Bytes, std::string> sign(util::ByteView message) override;
  tl::expected<util::Bytes, platform::PlatformError> sign(const std::array<std::uint8_t, 32>& digest) override;

 private:
  std::shared_ptr<platform::KeyCustody> custody_;
  platform::KeyHandle handle_;
};

}  // namespace qor::runtime::context::persistence
