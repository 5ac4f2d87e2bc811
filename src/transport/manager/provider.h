#pragma once
// The runtime's way out through one relay: sealed messages, the marker that
// publishes a context and MLS key packages become relay publishes.
//
// A sealed message already is an encoded outer envelope: it goes to the relay
// as it is (re-addressed when the fan-out names another routing id), so the
// receiver opens exactly what the sender sealed. Markers and key packages are
// raw bytes and get an envelope of their own (version 1.0, no hint, 3600 s).
// The marker envelope is deterministic, so deleting a published context
// deletes the blob the relay stored for it.
#include <array>
#include <memory>
#include <string_view>

#include <tl/expected.hpp>

#include "protocol/context/context_error.h"
#include "protocol/context/creation_error.h"
#include "transport/client/traits.h"

namespace qor::transport {

using ContextCreationError = protocol::context::builder::ContextCreationError;
using ContextError = protocol::context::ContextError;

inline constexpr std::uint32_t PROVIDER_BLOB_TTL = 3600;

class RelayTransportProvider {
 public:
  explicit RelayTransportProvider(std::shared_ptr<TransportAdapter> adapter, bool connected = true)
      : adapter_(std::move(adapter)), connected_(connected) {}

  bool is_connected() const { return connected_; }
  tl::expected<void, ContextCreationError> publish_context(const std::array<std::uint8_t, 32>& context_id);
  tl::expected<void, ContextCreationError> delete_published(const std::array<std::uint8_t, 32>& context_id);
  tl::expected<void, ContextError> send_message(const RoutingId& routing_id, util::ByteView sealed);
  tl::expected<void, ContextError> send_to_routing_id(const RoutingId& routing_id, util::ByteView blob);
  tl::expected<void, ContextError> publish_key_package(util::ByteView identity, util::ByteView key_package);

  // The envelope that publishes a context, and the blob id the relay gives it.
  static OuterEnvelope context_marker(const std::array<std::uint8_t, 32>& context_id);
  static BlobId context_marker_blob_id(const std::array<std::uint8_t, 32>& context_id);

 private:
  tl::expected<void, ContextError> send_via_adapter(const OuterEnvelope& envelope);
  std::shared_ptr<TransportAdapter> adapter_;
  bool connected_;
};

}  // namespace qor::transport
