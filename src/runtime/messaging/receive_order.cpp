// The receive order of a context saved as one record: every sender's
// position (next expected sequence, last timestamp) and the messages held
// for a gap, each with its signed inner envelope, plaintext and receive time.
#include "runtime/messaging/road.h"

#include "record/bin_bytes.h"
#include "record/record.h"

namespace qor::runtime::messaging {

namespace saved_order {

struct Position {
  std::string context_id;
  std::string sender_did;
  std::uint64_t next_expected = 1;
  std::uint64_t last_timestamp = 0;

  static constexpr std::string_view record_name = "SavedSenderPosition";
  static constexpr auto fields() {
    using R = Position;
    return std::tuple{record::field("context_id", &R::context_id), record::field("sender_did", &R::sender_did),
                      record::field("next_expected", &R::next_expected),
                      record::field("last_timestamp", &R::last_timestamp)};
  }
};

struct Held {
  std::string sender_did;
  std::uint64_t received_at_ms = 0;
  util::Bytes envelope;
  util::Bytes plaintext;

  static constexpr std::string_view record_name = "SavedHeldMessage";
  static constexpr auto fields() {
    using R = Held;
    return std::tuple{record::field("sender_did", &R::sender_did), record::field("received_at_ms", &R::received_at_ms),
                      record::field("envelope", &R::envelope, record::BinBytesCodec{}),
                      record::field("plaintext", &R::plaintext, record::BinBytesCodec{})};
  }
};

struct Order {
  std::vector<Position> positions;
  std::vector<Held> held;

  static constexpr std::string_view record_name = "SavedReceiveOrder";
  static constexpr auto fields() {
    using R = Order;
    return std::tuple{record::field("positions", &R::positions), record::field("held", &R::held, record::DEFAULT)};
  }
};

}  // namespace saved_order

Result<util::Bytes> save_receive_order(const ReceiveOrder& order) {
  saved_order::Order out;
  for (const auto& [key, state] : order.tracker.positions())
    out.positions.push_back({key.context_id, key.sender_did, state.next_expected, state.last_timestamp});
  for (auto& m : order.buffer.held_messages()) {
    auto envelope = protocol::envelope::inner::to_bytes(m.envelope);
    if (!envelope) return tl::unexpected(ContextError::crypto("a held message cannot be saved: " + envelope.error().message()));
    out.held.push_back({m.sender_did, m.received_at_ms, std::move(*envelope), std::move(m.plaintext)});
  }
  auto bytes = record::to_msgpack(out);
  if (!bytes) return tl::unexpected(ContextError::crypto(std::string("receive order not saved: ") + bytes.error().what()));
  return std::move(*bytes);
}

Result<ReceiveOrder> load_receive_order(util::ByteView saved) {
  ReceiveOrder order;
  if (saved.empty()) return order;
  auto read = record::from_msgpack<saved_order::Order>(saved, {.allow_trailing = false});
  if (!read) return tl::unexpected(ContextError::crypto(std::string("saved receive order unreadable: ") + read.error().what()));
  for (auto& p : read->positions)
    order.tracker.restore({std::move(p.context_id), std::move(p.sender_did)}, {p.next_expected, p.last_timestamp});
  for (auto& h : read->held) {
    auto envelope = protocol::envelope::inner::from_bytes(h.envelope);
    if (!envelope)
      return tl::unexpected(ContextError::crypto("saved receive order holds an unreadable envelope: " + envelope.error().message()));
    if (envelope->sender_did != h.sender_did)
      return tl::unexpected(ContextError::crypto("saved receive order holds a message of " + envelope->sender_did +
                                                 " under " + h.sender_did));
    order.holding.insert(h.sender_did);
    protocol::envelope::validation::BufferedMessage m{std::move(*envelope), std::move(h.sender_did),
                                                      std::move(h.plaintext), h.received_at_ms};
    if (order.buffer.buffer(std::move(m)))
      return tl::unexpected(ContextError::crypto("saved receive order holds more messages of " + h.sender_did +
                                                 " than a sender may have held"));
  }
  return order;
}

}  // namespace qor::runtime::messaging
