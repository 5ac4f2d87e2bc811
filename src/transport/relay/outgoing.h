#pragma once
// What a relay connection's writer sends: a record to encode, an already
// encoded frame forwarded from a bridge, or a fan-out record encoded once;
// and the sending end of a connection's queue, bounded in items and in bytes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "bytes/bytes.h"
#include "mailbox/mailbox.h"
#include "transport/protocol/protocol.h"

namespace qor::transport::relay {

using native::protocol::RelayMessage;
// One encoded record shared by every connection it goes to (a fan-out).
using SharedFrame = std::shared_ptr<const util::Bytes>;
using OutItem = std::variant<RelayMessage, util::Bytes, SharedFrame>;

// Per-connection queue capacity: answers, deliveries and bridge frames share it.
inline constexpr std::size_t OUTGOING_CAPACITY = 256;
// Frames queued per bridge registration.
inline constexpr std::size_t BRIDGE_CHANNEL_CAPACITY = 256;

// The bytes an item stands for in its connection's queue (an estimate for a
// record not yet encoded: its blob or payload plus a small allowance).
std::uint64_t out_item_size(const OutItem& item);

// The bytes queued for one connection, shared by its senders and its writer,
// which gives them back (`written`) as it writes.
class OutBytes {
 public:
  explicit OutBytes(std::uint64_t limit) : limit_(limit) {}
  // Takes room for n bytes; refused when the queue holds something and n
  // more would pass the limit (an empty queue takes any one item).
  bool reserve(std::uint64_t n);
  void written(std::uint64_t n) { queued_.fetch_sub(n); }
  std::uint64_t queued() const { return queued_.load(); }
  std::uint64_t limit() const { return limit_; }

 private:
  std::atomic<std::uint64_t> queued_{0};
  std::uint64_t limit_;
};

class OutSender {
 public:
  OutSender() = default;
  // Without `bytes`, the queue is bounded by its item capacity only.
  OutSender(mailbox::Sender<OutItem> inner, std::shared_ptr<OutBytes> bytes = nullptr)  // NOLINT: implicit
      : inner_(std::move(inner)), bytes_(std::move(bytes)) {}

  // Never waits: Full when there is no room (items or bytes), Closed when the writer is gone.
  mailbox::SendResult try_send(OutItem item) const;
  // Waits for room (items and bytes); false when the writer is gone.
  boost::asio::awaitable<bool> send(OutItem item) const;

  bool valid() const { return inner_.valid(); }
  void reset() {
    inner_.reset();
    bytes_.reset();
  }

 private:
  mailbox::Sender<OutItem> inner_;
  std::shared_ptr<OutBytes> bytes_;
};

}  // namespace qor::transport::relay
