#include "transport/relay/outgoing.h"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qor::transport::relay {

namespace {
// Allowance for a record's fields besides its blob or payload.
constexpr std::uint64_t RECORD_OVERHEAD = 128;
// How often a sender waiting for byte room looks again. The writer frees room
// as it writes, and a writer that makes no progress ends the connection.
constexpr auto ROOM_POLL = std::chrono::milliseconds(2);
}  // namespace

std::uint64_t out_item_size(const OutItem& item) {
  if (auto* frame = std::get_if<util::Bytes>(&item)) return frame->size();
  if (auto* shared = std::get_if<SharedFrame>(&item)) return *shared ? (*shared)->size() : 0;
  const auto& record = std::get<RelayMessage>(item);
  if (auto* blob = std::get_if<RelayMessage::Blob>(&record.value)) return blob->blob.size() + RECORD_OVERHEAD;
  if (auto* data = std::get_if<RelayMessage::BridgeData>(&record.value)) return data->payload.size() + RECORD_OVERHEAD;
  return RECORD_OVERHEAD;
}

bool OutBytes::reserve(std::uint64_t n) {
  std::uint64_t current = queued_.load();
  for (;;) {
    if (current > 0 && (current > limit_ || n > limit_ - current)) return false;
    if (queued_.compare_exchange_weak(current, current + n)) return true;
  }
}

mailbox::SendResult OutSender::try_send(OutItem item) const {
  if (!bytes_) return inner_.try_send(std::move(item));
  const std::uint64_t n = out_item_size(item);
  if (inner_.closed()) return mailbox::SendResult::Closed;
  if (!bytes_->reserve(n)) return mailbox::SendResult::Full;
  auto r = inner_.try_send(std::move(item));
  if (r != mailbox::SendResult::Ok) bytes_->written(n);
  return r;
}

boost::asio::awaitable<bool> OutSender::send(OutItem item) const {
  if (!bytes_) co_return co_await inner_.send(std::move(item));
  const std::uint64_t n = out_item_size(item);
  if (!bytes_->reserve(n)) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    do {
      if (inner_.closed()) co_return false;
      timer.expires_after(ROOM_POLL);
      auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      (void)ec;
    } while (!bytes_->reserve(n));
  }
  const bool sent = co_await inner_.send(std::move(item));
  if (!sent) bytes_->written(n);
  co_return sent;
}

}  // namespace qor::transport::relay
