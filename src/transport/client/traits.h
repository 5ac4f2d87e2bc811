#pragma once
// What every client-side user of a relay agrees on: the adapter interface
// (one live connection to one relay), its 32-byte identifiers and the items
// of a live subscription. Completion callbacks keep Asio out of this header;
// the blocking forms wait for them and are for threads outside the runtime.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "protocol/envelope/outer.h"
#include "transport/protocol/transport_error.h"

namespace qor::transport {

using protocol::envelope::outer::OuterEnvelope;
using RoutingId = std::array<std::uint8_t, 32>;

struct BlobId {
  std::array<std::uint8_t, 32> bytes{};
  // Plain SHA-256 of the blob bytes.
  static BlobId from_sha256(util::ByteView data);
  bool operator==(const BlobId&) const = default;
};

// One item of a subscription stream.
struct TransportEvent {
  struct Envelope {
    OuterEnvelope envelope;
  };
  struct Error {
    TransportError error;
  };
  struct BackfillComplete {};
  std::variant<Envelope, Error, BackfillComplete> value;
};

template <class T>
using TransportResult = tl::expected<T, TransportError>;

// The items of one subscription, consumed by one thread at a time.
class TransportEventStream {
 public:
  virtual ~TransportEventStream() = default;
  // The next item; nullopt when the stream has ended, or when `timeout`
  // passed first (then `ended()` tells the two apart).
  virtual std::optional<TransportEvent> next(std::chrono::milliseconds timeout) = 0;
  virtual bool ended() const = 0;
};

class TransportAdapter {
 public:
  template <class T>
  using Callback = std::function<void(TransportResult<T>)>;

  virtual ~TransportAdapter() = default;

  // The completion runs on the adapter's runtime thread and must not block.
  virtual void async_send(const OuterEnvelope& envelope, Callback<BlobId> done) = 0;
  virtual void async_subscribe(const RoutingId& routing_id, std::optional<std::uint64_t> since,
                               Callback<std::unique_ptr<TransportEventStream>> done) = 0;
  virtual void async_unsubscribe(const RoutingId& routing_id, Callback<void> done) = 0;
  virtual void async_query(const RoutingId& routing_id, std::optional<std::uint64_t> since,
                           Callback<std::vector<OuterEnvelope>> done) = 0;
  virtual void async_delete(const BlobId& blob_id, Callback<void> done) = 0;
  // Traffic from the relay was observed now.
  virtual void record_heartbeat_received() = 0;

  // Blocking forms, for threads that are not runtime workers.
  TransportResult<BlobId> send(const OuterEnvelope& envelope);
  TransportResult<std::unique_ptr<TransportEventStream>> subscribe(const RoutingId& routing_id,
                                                                   std::optional<std::uint64_t> since);
  TransportResult<void> unsubscribe(const RoutingId& routing_id);
  TransportResult<std::vector<OuterEnvelope>> query(const RoutingId& routing_id, std::optional<std::uint64_t> since);
  TransportResult<void> delete_blob(const BlobId& blob_id);
};

}  // namespace qor::transport
