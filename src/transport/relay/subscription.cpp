#include "transport/relay/subscription.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <random>

#include "common/log.h"

namespace qor::transport::relay {
namespace asio = boost::asio;

namespace {
constexpr std::string_view TARGET_SUBSCRIPTION = "qor_transport::relay::subscription";
constexpr std::string_view MISSED =
    "failed to deliver blob to subscriber (channel full or closed) — possible selective suppression vector";

std::uint64_t random_below(std::uint64_t bound) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(rng);
}
// The record as one shared encoded frame, or the record itself in the unlikely
// case that it cannot be encoded (each writer then drops it, as before).
OutItem shared_frame(const RelayMessage::Blob& blob) {
  RelayMessage record{blob};
  auto encoded = record.to_bytes();
  if (!encoded) return OutItem(std::move(record));
  return OutItem(std::make_shared<const util::Bytes>(std::move(*encoded)));
}
}  // namespace

std::string byte_list(const Id32& id) {
  std::string out = "[";
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(id[i]);
  }
  return out + "]";
}

tl::expected<void, std::string> SubscriptionRegistry::register_subscriber_inner(Map& map, const Id32& routing_id,
                                                                                std::uint64_t owner_id,
                                                                                OutSender sender) {
  std::size_t total = 0;
  for (auto& [_, list] : map) total += list.size();
  if (total >= MAX_TOTAL_SUBSCRIPTIONS)
    return tl::unexpected("subscription registry full: " + std::to_string(total) + "/" +
                          std::to_string(MAX_TOTAL_SUBSCRIPTIONS) + " total subscriptions");
  auto& list = map[routing_id];
  if (list.size() >= MAX_SUBSCRIBERS_PER_ROUTING_ID) {
    return tl::unexpected("routing ID has too many subscribers: " + std::to_string(list.size()) + "/" +
                          std::to_string(MAX_SUBSCRIBERS_PER_ROUTING_ID));
  }
  std::erase_if(list, [&](const SubscriberEntry& e) { return e.owner_id == owner_id; });
  list.push_back(SubscriberEntry{std::move(sender), owner_id});
  return {};
}

tl::expected<void, std::string> SubscriptionRegistry::register_subscriber(const Id32& routing_id,
                                                                          std::uint64_t owner_id, OutSender sender) {
  std::unique_lock lock(mu_);
  return register_subscriber_inner(map_, routing_id, owner_id, std::move(sender));
}

bool SubscriptionRegistry::remove_owner(const Id32& routing_id, std::uint64_t owner_id) {
  std::vector<SubscriberEntry> dropped;  // released after the lock
  std::unique_lock lock(mu_);
  auto it = map_.find(routing_id);
  if (it == map_.end()) return false;
  auto& list = it->second;
  for (auto e = list.begin(); e != list.end();) {
    if (e->owner_id == owner_id) {
      dropped.push_back(std::move(*e));
      e = list.erase(e);
    } else {
      ++e;
    }
  }
  // Only a subscriber can end a subscription: a routing id restored at start
  // (an empty list) stays until a connection that subscribed to it leaves.
  if (dropped.empty()) return false;
  if (list.empty()) {
    map_.erase(it);
    return true;
  }
  return false;
}

void SubscriptionRegistry::insert_empty(const Id32& routing_id) {
  std::unique_lock lock(mu_);
  map_.try_emplace(routing_id);
}

bool SubscriptionRegistry::contains(const Id32& routing_id) const {
  std::shared_lock lock(mu_);
  return map_.count(routing_id) != 0;
}

std::size_t SubscriptionRegistry::subscriber_count(const Id32& routing_id) const {
  std::shared_lock lock(mu_);
  auto it = map_.find(routing_id);
  return it == map_.end() ? 0 : it->second.size();
}

std::vector<std::uint64_t> SubscriptionRegistry::owners(const Id32& routing_id) const {
  std::shared_lock lock(mu_);
  std::vector<std::uint64_t> out;
  if (auto it = map_.find(routing_id); it != map_.end())
    for (auto& e : it->second) out.push_back(e.owner_id);
  return out;
}

std::size_t SubscriptionRegistry::total() const {
  std::shared_lock lock(mu_);
  std::size_t n = 0;
  for (auto& [_, list] : map_) n += list.size();
  return n;
}

asio::awaitable<void> SubscriptionRegistry::deliver(const RelayMessage::Blob& blob, std::uint64_t delivery_jitter_ms) {
  std::vector<SubscriberEntry> targets;
  {
    std::shared_lock lock(mu_);
    auto it = map_.find(blob.routing_id);
    if (it != map_.end()) targets = it->second;
  }
  if (targets.empty()) co_return;
  const std::size_t total = targets.size();
  std::size_t failed = 0;
  const std::string blob_id = byte_list(blob.blob_id);
  // Every subscriber gets the same bytes: encode the record once and share it.
  auto frame = shared_frame(blob);

  if (delivery_jitter_ms == 0) {
    for (auto& t : targets) {
      auto r = t.sender.try_send(frame);
      if (r != mailbox::SendResult::Ok) {
        ++failed;
        log::warn(TARGET_SUBSCRIPTION, MISSED,
                  {{"owner_id", t.owner_id},
                   {"blob_id", blob_id},
                   {"error", mailbox::send_result_text(r)},
                   {"failed_count", failed},
                   {"total_subscribers", total}});
      }
    }
  } else {
    // One delayed attempt per subscriber; results come back on a channel.
    auto ex = co_await asio::this_coro::executor;
    using Done = asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t)>;
    auto done = std::make_shared<Done>(ex, targets.size());
    for (auto& t : targets) {
      auto delay = std::chrono::milliseconds(random_below(delivery_jitter_ms));
      asio::co_spawn(
          ex,
          [t, frame, delay, done, total, blob_id]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, delay);
            co_await timer.async_wait(asio::use_awaitable);
            auto r = t.sender.try_send(frame);
            std::size_t miss = 0;
            if (r != mailbox::SendResult::Ok) {
              miss = 1;
              log::warn(TARGET_SUBSCRIPTION, MISSED,
                        {{"owner_id", t.owner_id},
                         {"blob_id", blob_id},
                         {"error", mailbox::send_result_text(r)},
                         {"total_subscribers", total}});
            }
            done->try_send(boost::system::error_code{}, miss);
          },
          [done](std::exception_ptr e) {
            if (e) done->try_send(boost::system::error_code{}, std::size_t{1});  // an abnormal end counts as a miss
          });
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
      auto [ec, miss] = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
      failed += ec ? 1 : miss;
    }
  }
  if (failed > 0) {
    log::warn(TARGET_SUBSCRIPTION,
              "blob delivery incomplete: " + std::to_string(total - failed) + "/" + std::to_string(total) +
                  " subscribers received the blob",
              {{"blob_id", blob_id},
               {"routing_id", byte_list(blob.routing_id)},
               {"failed_deliveries", failed},
               {"total_subscribers", total}});
  }
}

}  // namespace qor::transport::relay
