#pragma once
// The shared handle of one live context: its id, its creation-time parameters
// and its lifecycle state. Clones copy the id and parameters and share one
// state cell, so a transition made through any clone is seen at once by all.
// The state is read without a lock and moved only by transition_to, a
// compare-and-swap loop that re-validates against whatever another writer
// published in between.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "protocol/context/context_error.h"
#include "protocol/context/state.h"
#include "protocol/context_params/context_params.h"

namespace qor::runtime::context {

using protocol::context::ContextError;
using protocol::context::ContextState;

class ContextHandle {
 public:
  // Starts in Creating.
  ContextHandle(std::string context_id, protocol::context::params::ContextParams params);

  const std::string& context_id() const { return context_id_; }
  const protocol::context::params::ContextParams& params() const { return params_; }

  ContextState state() const { return cell_->load(std::memory_order_acquire); }

  // Moves to `target` along the allowed transitions and returns it; a refusal
  // ("invalid context state transition from X to Y", X being the state at
  // the moment of refusal) leaves the state unchanged. Asking for the current
  // state is refused.
  tl::expected<ContextState, ContextError> transition_to(ContextState target);

 private:
  std::string context_id_;
  protocol::context::params::ContextParams params_;
  std::shared_ptr<std::atomic<ContextState>> cell_;
};

// "context is not in Active state" unless Active.
tl::expected<void, ContextError> require_active(const ContextHandle& handle);
// "permission denied: action requires MigratingOut state" unless MigratingOut.
tl::expected<void, ContextError> require_migrating_out(const ContextHandle& handle);

// The 32-byte id: 64 lower-case hex digits decoded, anything else (upper-case
// hex included) hashed with SHA-256.
std::array<std::uint8_t, 32> context_id_to_bytes(std::string_view context_id);

}  // namespace qor::runtime::context
