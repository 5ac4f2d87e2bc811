#include "transport/client/traits.h"

#include <future>

#include "primitives/primitives.h"

namespace qor::transport {

BlobId BlobId::from_sha256(util::ByteView data) { return BlobId{primitives::sha256(data)}; }

namespace {
// Runs one asynchronous operation and waits for its completion.
template <class T, class Start>
TransportResult<T> wait_for(Start start) {
  auto promise = std::make_shared<std::promise<TransportResult<T>>>();
  auto future = promise->get_future();
  start([promise](TransportResult<T> r) { promise->set_value(std::move(r)); });
  return future.get();
}
}  // namespace

TransportResult<BlobId> TransportAdapter::send(const OuterEnvelope& envelope) {
  return wait_for<BlobId>([&](auto cb) { async_send(envelope, std::move(cb)); });
}
TransportResult<std::unique_ptr<TransportEventStream>> TransportAdapter::subscribe(
    const RoutingId& routing_id, std::optional<std::uint64_t> since) {
  return wait_for<std::unique_ptr<TransportEventStream>>(
      [&](auto cb) { async_subscribe(routing_id, since, std::move(cb)); });
}
TransportResult<void> TransportAdapter::unsubscribe(const RoutingId& routing_id) {
  return wait_for<void>([&](auto cb) { async_unsubscribe(routing_id, std::move(cb)); });
}
TransportResult<std::vector<OuterEnvelope>> TransportAdapter::query(const RoutingId& routing_id,
                                                                    std::optional<std::uint64_t> since) {
  return wait_for<std::vector<OuterEnvelope>>([&](auto cb) { async_query(routing_id, since, std::move(cb)); });
}
TransportResult<void> TransportAdapter::delete_blob(const BlobId& blob_id) {
  return wait_for<void>([&](auto cb) { async_delete(blob_id, std::move(cb)); });
}

}  // namespace qor::transport
