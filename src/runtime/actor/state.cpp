#include "runtime/actor/state.h"

#include "common/log.h"

namespace qor::runtime::actor {

ClassSState ClassSState::from_snapshot(const ContextSnapshot& s) {
  return ClassSState{s.saga_pending,           s.xctx_committed_outputs, s.xctx_committed_invocations,
                     s.xctx_caller_reservations, s.xctx_nonce_dedup,     s.caveat_counters};
}

void ClassSState::write_to(ContextSnapshot& s) const {
  s.saga_pending = saga_pending;
  s.xctx_committed_outputs = xctx_committed_outputs;
  s.xctx_committed_invocations = xctx_committed_invocations;
  s.xctx_caller_reservations = xctx_caller_reservations;
  s.xctx_nonce_dedup = xctx_nonce_dedup;
  s.caveat_counters = caveat_counters;
}

PerContextState::PerContextState(ContextHandle h, ContextSnapshot snapshot, std::string owner)
    : context_id(h.context_id()),
      context_id_bytes(context::context_id_to_bytes(h.context_id())),
      handle(std::move(h)),
      data(std::move(snapshot)),
      owner_did(std::move(owner)),
      class_s(ClassSState::from_snapshot(data)) {
  data.context_id = context_id;
  if (data.hard_rate_limit_config) {
    auto entries = data.hard_rate_limit_state;
    const auto& c = *data.hard_rate_limit_config;
    hard_rate_limit.emplace(protocol::economy::antispam::TokenBucketLimiter::from_snapshot(
        c.refill_per_kilosec, c.burst, std::move(entries)));
  }
}

ContextSnapshot PerContextState::snapshot() const {
  ContextSnapshot s = data;
  s.context_id = context_id;
  s.state = handle.state();
  class_s.write_to(s);
  if (hard_rate_limit) s.hard_rate_limit_state = hard_rate_limit->snapshot_entries();
  return s;
}

RateLimitToken::~RateLimitToken() {
  if (s_) refund_hard_rate_limit(*s_, who_);
}

bool try_consume_hard_rate_limit(PerContextState& s, const did::DID& who, std::uint64_t now_secs) {
  return !s.hard_rate_limit || s.hard_rate_limit->try_consume(who, now_secs);
}

std::optional<RateLimitToken> take_hard_rate_limit(PerContextState& s, const did::DID& who, std::uint64_t now_secs) {
  if (!s.hard_rate_limit) return RateLimitToken();
  if (!s.hard_rate_limit->try_consume(who, now_secs)) return std::nullopt;
  return RateLimitToken(s, who);
}

void refund_hard_rate_limit(PerContextState& s, const did::DID& who) {
  if (s.hard_rate_limit) s.hard_rate_limit->refund(who);
}

}  // namespace qor::runtime::actor
