#include "runtime/context/handle.h"

#include "protocol/context/context_id.h"

namespace qor::runtime::context {

static_assert(std::atomic<ContextState>::is_always_lock_free, "state reads must never take a lock");

ContextHandle::ContextHandle(std::string context_id, protocol::context::params::ContextParams params)
    : context_id_(std::move(context_id)),
      params_(std::move(params)),
      cell_(std::make_shared<std::atomic<ContextState>>(ContextState::Creating)) {}

tl::expected<ContextState, ContextError> ContextHandle::transition_to(ContextState target) {
  ContextState current = cell_->load(std::memory_order_acquire);
  while (true) {
    if (current == target || !protocol::context::transition_allowed(current, target)) {
      return tl::unexpected(ContextError::invalid_transition(current, target));
    }
    // On failure `current` is reloaded with the winner's state and the request
    // is validated again against it.
    if (cell_->compare_exchange_weak(current, target, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return target;
    }
  }
}

tl::expected<void, ContextError> require_active(const ContextHandle& handle) {
  if (handle.state() == ContextState::Active) return {};
  return tl::unexpected(ContextError::not_active());
}

tl::expected<void, ContextError> require_migrating_out(const ContextHandle& handle) {
  if (handle.state() == ContextState::MigratingOut) return {};
  return tl::unexpected(ContextError::permission_denied("action requires MigratingOut state"));
}

std::array<std::uint8_t, 32> context_id_to_bytes(std::string_view id) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (id.size() == 64) {
    std::array<std::uint8_t, 32> out{};
    bool ok = true;
    for (std::size_t i = 0; i < 32 && ok; ++i) {
      const int hi = nibble(id[2 * i]);
      const int lo = nibble(id[2 * i + 1]);
      ok = hi >= 0 && lo >= 0;
      out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    if (ok) return out;
  }
  return protocol::context::context_id_bytes(id);
}

}  // namespace qor::runtime::context
