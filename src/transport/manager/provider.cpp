#include "transport/manager/provider.h"

#include "protocol/crypto/envelope_seal.h"

namespace qor::transport {
namespace outer = protocol::envelope::outer;

namespace {
OuterEnvelope wrap(util::ByteView routing_id, util::Bytes blob) {
  // The routing id is always 32 bytes here, so this cannot fail.
  return *outer::create_outer_envelope(routing_id, std::nullopt, PROVIDER_BLOB_TTL, std::move(blob));
}
}  // namespace

OuterEnvelope RelayTransportProvider::context_marker(const std::array<std::uint8_t, 32>& context_id) {
  return wrap(util::ByteView(context_id.data(), context_id.size()), util::Bytes{0x00});
}

BlobId RelayTransportProvider::context_marker_blob_id(const std::array<std::uint8_t, 32>& context_id) {
  return BlobId::from_sha256(*context_marker(context_id).to_bytes());
}

tl::expected<void, ContextError> RelayTransportProvider::send_via_adapter(const OuterEnvelope& envelope) {
  auto sent = adapter_->send(envelope);
  if (!sent) return tl::unexpected(ContextError::transport(sent.error().to_string()));
  return {};
}

tl::expected<void, ContextCreationError> RelayTransportProvider::publish_context(
    const std::array<std::uint8_t, 32>& context_id) {
  auto sent = adapter_->send(context_marker(context_id));
  if (!sent) return tl::unexpected(ContextCreationError::transport(sent.error().to_string()));
  return {};
}

tl::expected<void, ContextCreationError> RelayTransportProvider::delete_published(
    const std::array<std::uint8_t, 32>& context_id) {
  auto deleted = adapter_->delete_blob(context_marker_blob_id(context_id));
  if (!deleted) return tl::unexpected(ContextCreationError::transport(deleted.error().to_string()));
  return {};
}

tl::expected<void, ContextError> RelayTransportProvider::send_message(const RoutingId& routing_id,
                                                                      util::ByteView sealed) {
  auto envelope = OuterEnvelope::from_bytes(sealed);
  if (!envelope)
    return tl::unexpected(ContextError::transport("sealed message is not an outer envelope: " +
                                                  envelope.error().message()));
  util::Bytes address(routing_id.begin(), routing_id.end());
  if (envelope->routing_id != address) envelope->routing_id = std::move(address);
  return send_via_adapter(*envelope);
}

tl::expected<void, ContextError> RelayTransportProvider::send_to_routing_id(const RoutingId&, util::ByteView) {
  return tl::unexpected(ContextError::transport("send_to_routing_id not supported"));
}

tl::expected<void, ContextError> RelayTransportProvider::publish_key_package(util::ByteView identity,
                                                                             util::ByteView key_package) {
  auto routing_id = protocol::crypto::envelope_seal::derive_key_package_routing_id(
      std::string_view(reinterpret_cast<const char*>(identity.data()), identity.size()));
  return send_via_adapter(
      wrap(util::ByteView(routing_id.data(), routing_id.size()), util::Bytes(key_package.begin(), key_package.end())));
}

}  // namespace qor::transport
