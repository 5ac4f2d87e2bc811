#include "ffi/common/binding_state.h"

#include "protocol/roles/ceiling.h"

namespace qor::ffi::common {

namespace roles = protocol::context::roles;

QorPyError BindingStateRegistry::not_registered(const std::string& context_id) {
  return QorPyError::context("context '" + context_id +
                             "' not found in FFI state registry -- was it created with py_context_create?");
}

BindingStateRegistry::Shard& BindingStateRegistry::shard_of(const std::string& context_id) {
  return shards_[std::hash<std::string>{}(context_id) % SHARDS];
}
const BindingStateRegistry::Shard& BindingStateRegistry::shard_of(const std::string& context_id) const {
  return shards_[std::hash<std::string>{}(context_id) % SHARDS];
}

tl::expected<void, QorPyError> BindingStateRegistry::register_context(const std::string& context_id,
                                                                      const std::string& local_did,
                                                                      std::span<const std::string> ceiling) {
  std::set<std::string> names;
  if (ceiling.empty()) {
    for (const auto& n : roles::default_ceiling().to_ucan_string_set()) names.insert(n);
  } else {
    auto parsed = roles::parse_ceiling_capabilities(ceiling);
    if (!parsed) return tl::unexpected(QorPyError::context(parsed.error()));
    for (const auto& cap : *parsed) {
      if (auto ok = cap.validate_as_ceiling_entry(); !ok) return tl::unexpected(QorPyError::context(ok.error().to_string()));
      names.insert(cap.ucan_capability_name());
    }
  }
  auto& shard = shard_of(context_id);
  std::unique_lock lock(shard.mu);
  if (shard.map.contains(context_id)) {
    return tl::unexpected(QorPyError::context("context '" + context_id + "' FFI state is already registered"));
  }
  ContextBindingState state;
  state.local_did = local_did;
  state.ceiling_capabilities = std::move(names);
  state.members.insert(local_did);
  state.early = std::make_shared<ReceiveQueue>(context_id, instance_id_, queue_capacity_);
  shard.map.emplace(context_id, std::move(state));
  return {};
}

bool BindingStateRegistry::remove(const std::string& context_id) {
  ContextBindingState dropped;
  {
    auto& shard = shard_of(context_id);
    std::unique_lock lock(shard.mu);
    auto it = shard.map.find(context_id);
    if (it == shard.map.end()) return false;
    dropped = std::move(it->second);
    shard.map.erase(it);
  }
  // The queue handles are released here, outside the lock: closing wakes readers.
  return true;
}

bool BindingStateRegistry::contains(const std::string& context_id) const {
  auto& shard = shard_of(context_id);
  std::shared_lock lock(shard.mu);
  return shard.map.contains(context_id);
}

std::size_t BindingStateRegistry::size() const {
  std::size_t n = 0;
  for (const auto& shard : shards_) {
    std::shared_lock lock(shard.mu);
    n += shard.map.size();
  }
  return n;
}

void BindingStateRegistry::clear() {
  for (auto& shard : shards_) {
    std::unordered_map<std::string, ContextBindingState> dropped;
    {
      std::unique_lock lock(shard.mu);
      dropped.swap(shard.map);
    }
  }
}

tl::expected<std::shared_ptr<ReceiveQueue>, QorPyError> BindingStateRegistry::open_receive_queue(
    const std::string& context_id) {
  ReceiveSender previous;
  auto r = with_state(context_id, [&](ContextBindingState& s) {
    std::shared_ptr<ReceiveQueue> q = s.early ? std::move(s.early) : std::make_shared<ReceiveQueue>(
                                                                          context_id, instance_id_, queue_capacity_);
    s.early.reset();
    previous = std::exchange(s.receive_sender, ReceiveSender(q));
    s.shared_receiver = q;
    s.channel_closed = false;
    return q;
  });
  previous = ReceiveSender();  // released outside the lock
  return r;
}

tl::expected<void, QorPyError> BindingStateRegistry::deliver_with(const ReceiveSender& sender, ReceivedMessage m) {
  auto q = sender.queue();
  std::string context_id = q ? q->context_id() : m.context_id;
  if (sender.send(std::move(m)) == ReceiveQueue::Push::Closed) {
    return tl::unexpected(QorPyError::context("receive channel for context '" + context_id + "' is closed"));
  }
  return {};
}

tl::expected<void, QorPyError> BindingStateRegistry::deliver(ReceivedMessage m) {
  const std::string context_id = m.context_id;
  ReceiveSender sender;
  std::shared_ptr<ReceiveQueue> early;
  auto found = with_state(context_id, [&](ContextBindingState& s) -> tl::expected<void, QorPyError> {
    if (s.receive_sender) {
      sender = s.receive_sender;
      return {};
    }
    if (s.channel_closed || !s.early) {
      return tl::unexpected(QorPyError::context("context '" + context_id +
                                                "' has no active receive channel -- call py_context_receive first"));
    }
    early = s.early;
    return {};
  });
  if (!found) return tl::unexpected(found.error());
  if (!*found) return tl::unexpected(found->error());
  if (sender) return deliver_with(sender, std::move(m));
  early->push(std::move(m));
  return {};
}

ReceiveHandles BindingStateRegistry::clone_handles(const std::string& context_id) {
  ReceiveHandles out;
  (void)with_state(context_id, [&](ContextBindingState& s) {
    if (s.receive_sender && s.shared_receiver) out = ReceiveHandles{s.receive_sender, s.shared_receiver};
  });
  return out;
}

tl::expected<void, QorPyError> BindingStateRegistry::close_receive_channel(const std::string& context_id) {
  ReceiveSender sender;
  std::shared_ptr<ReceiveQueue> receiver;
  auto r = with_state(context_id, [&](ContextBindingState& s) {
    sender = std::exchange(s.receive_sender, ReceiveSender());
    receiver = std::move(s.shared_receiver);
    s.early.reset();
    s.channel_closed = true;
  });
  sender = ReceiveSender();  // released outside the lock
  return r;
}

}  // namespace qor::ffi::common
