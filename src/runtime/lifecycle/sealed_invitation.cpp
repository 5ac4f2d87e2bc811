#include "runtime/lifecycle/sealed_invitation.h"

namespace qor::runtime::lifecycle {

tl::expected<util::Bytes, std::string> SealedInvitation::to_wire_bytes() const {
  auto bytes = record::to_msgpack(*this);
  if (!bytes) return tl::unexpected(bytes.error().message);
  return std::move(*bytes);
}

tl::expected<SealedInvitation, std::string> SealedInvitation::from_wire_bytes(util::ByteView bytes) {
  auto s = record::from_msgpack<SealedInvitation>(bytes);
  if (!s) return tl::unexpected(s.error().message);
  if (s->enc.size() != 32) return tl::unexpected("enc must be 32 bytes, got " + std::to_string(s->enc.size()));
  return std::move(*s);
}

}  // namespace qor::runtime::lifecycle
