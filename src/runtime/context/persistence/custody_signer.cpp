#include "runtime/context/persistence/custody_signer.h"

namespace qor::runtime::context::persistence {

tl::expected<util::Bytes, std::string> KeyCustodySigner::sign(util::ByteView message) {
  auto sig = custody_->sign(handle_, message);
  if (!sig) return tl::unexpected(sig.error().to_string());
  return util::Bytes(sig->begin(), sig->end());
}

tl::expected<util::Bytes, platform::PlatformError> KeyCustodySigner::sign(const std::array<std::uint8_t, 32>& digest) {
  auto sig = custody_->sign(handle_, digest);
  if (!sig) return tl::unexpected(sig.error());
  return util::Bytes(sig->begin(), sig->end());
}

}  // namespace qor::runtime::context::persistence
