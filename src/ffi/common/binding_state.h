#pragma once
// What a binding keeps per context beside the context's actor: the local
// identity it runs as, the capability names its ceiling allows, the member
// set the binding tracks, and the context's receive queue. Keyed by the
// 64-character lower-case hex context id, in a sharded map (one reader-writer
// lock per shard, held for one whole operation).
//
// Events delivered before the application opened a receive queue are kept
// (bounded like the queue itself, the oldest dropped with a warning) and
// handed to the first queue opened. After the queue was closed (a leave),
// deliveries are refused.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "ffi/common/binding_error.h"
#include "ffi/common/receive_queue.h"

namespace qor::ffi::common {

// Copies of a queue's two ends; both empty when there is no queue.
struct ReceiveHandles {
  ReceiveSender sender;
  std::shared_ptr<ReceiveQueue> receiver;
  explicit operator bool() const { return static_cast<bool>(sender) && receiver != nullptr; }
};

struct ContextBindingState {
  std::string local_did;
  std::set<std::string> ceiling_capabilities;  // UCAN capability names
  std::set<std::string> members;
  ReceiveSender receive_sender;  // empty: no queue open
  std::shared_ptr<ReceiveQueue> shared_receiver;
  // Events that arrived before any queue was opened.
  std::shared_ptr<ReceiveQueue> early;
  bool channel_closed = false;
};

class BindingStateRegistry {
 public:
  static constexpr std::size_t SHARDS = 16;

  explicit BindingStateRegistry(std::uint64_t instance_id, std::size_t queue_capacity = RECEIVE_QUEUE_CAPACITY)
      : instance_id_(instance_id), queue_capacity_(queue_capacity) {}

  // Registers a context run as `local_did`. An empty ceiling list stands for
  // the default ceiling; otherwise every entry must parse and be a valid
  // ceiling entry. Nothing changes on failure.
  tl::expected<void, QorPyError> register_context(const std::string& context_id, const std::string& local_did,
                                                  std::span<const std::string> ceiling);
  // Drops the entry (and its queue handles); false when there was none.
  bool remove(const std::string& context_id);
  bool contains(const std::string& context_id) const;
  std::size_t size() const;
  void clear();

  // Runs `f` on the entry under its shard's write lock.
  template <class F>
  auto with_state(const std::string& context_id, F&& f)
      -> tl::expected<std::invoke_result_t<F, ContextBindingState&>, QorPyError> {
    auto& shard = shard_of(context_id);
    std::unique_lock lock(shard.mu);
    auto it = shard.map.find(context_id);
    if (it == shard.map.end()) return tl::unexpected(not_registered(context_id));
    if constexpr (std::is_void_v<std::invoke_result_t<F, ContextBindingState&>>) {
      f(it->second);
      return {};
    } else {
      return f(it->second);
    }
  }

  // Opens a new receive queue for the context (replacing a previous one,
  // which closes once its other sending copies are gone). The first queue
  // takes the events kept so far.
  tl::expected<std::shared_ptr<ReceiveQueue>, QorPyError> open_receive_queue(const std::string& context_id);
  // Delivers into the context's queue, or keeps the message when no queue
  // was opened yet. Refused for an unknown context or a closed channel.
  tl::expected<void, QorPyError> deliver(ReceivedMessage m);
  // Delivers through handles taken earlier (a close drains through them).
  static tl::expected<void, QorPyError> deliver_with(const ReceiveSender& sender, ReceivedMessage m);
  // A copy of the sending end and the receiving end, when both are present.
  ReceiveHandles clone_handles(const std::string& context_id);
  // Releases both ends; a reader ends after the messages already queued.
  tl::expected<void, QorPyError> close_receive_channel(const std::string& context_id);

  static QorPyError not_registered(const std::string& context_id);

 private:
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, ContextBindingState> map;
  };
  Shard& shard_of(const std::string& context_id);
  const Shard& shard_of(const std::string& context_id) const;

  const std::uint64_t instance_id_;
  const std::size_t queue_capacity_;
  std::array<Shard, SHARDS> shards_;
};

}  // namespace qor::ffi::common
