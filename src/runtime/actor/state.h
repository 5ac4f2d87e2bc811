#pragma once
// The in-memory state of one context, owned and changed only by its actor,
// and the actor's own Class-S record. The persisted fields live in one
// ContextSnapshot-shaped record (`data`), so the snapshot written on persist
// is a copy of what the actor holds; the lifecycle state is the shared
// handle's, and the live hard rate limiter is folded back into the record
// when a snapshot is taken.
#include "runtime/actor/command.h"

#include "protocol/economy/rate_limit.h"
#include "runtime/context/handle.h"
#include "runtime/context/persistence/assembly.h"
#include "runtime/context/state/snapshot.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qor::runtime::actor {

using context::ContextHandle;
using context::state::ContextSnapshot;

// The actor's security-critical record: cross-context sagas, their replay
// filter and the caveat counters (fields of the persisted snapshot).
struct ClassSState {
  decltype(ContextSnapshot::saga_pending) saga_pending;
  decltype(ContextSnapshot::xctx_committed_outputs) xctx_committed_outputs;
  std::unordered_set<std::string> xctx_committed_invocations;
  std::unordered_map<std::string, context::state::OpaqueRecord> xctx_caller_reservations;
  std::unordered_map<context::state::Nonce16, std::uint64_t, context::state::Nonce16Hash> xctx_nonce_dedup;
  decltype(ContextSnapshot::caveat_counters) caveat_counters;
  friend bool operator==(const ClassSState&, const ClassSState&) = default;

  static ClassSState from_snapshot(const ContextSnapshot& s);
  void write_to(ContextSnapshot& s) const;
};

struct PerContextState {
  PerContextState(ContextHandle h, ContextSnapshot snapshot, std::string owner);

  std::string context_id;  // 64 lowercase hex digits
  std::array<std::uint8_t, 32> context_id_bytes{};
  ContextHandle handle;
  ContextSnapshot data;  // persisted fields; `data.state` is ignored (the handle's is current)
  std::string owner_did;  // the local identity this context runs as
  ClassSState class_s;
  std::optional<protocol::economy::antispam::TokenBucketLimiter> hard_rate_limit;  // none: no limit configured
  std::uint8_t replacement_marker = 0;  // 0 normal, 1 replace pending, 2 being replaced
  std::uint64_t actor_generation = 0;
  std::uint64_t receive_buffer_len = 0;
  std::string pending_crypto_state;  // handed over by PrepareForReplace

  ContextSnapshot snapshot() const;
  // `data.ttl_deadline_secs`.
  std::optional<std::uint64_t>& ttl_deadline() { return data.ttl_deadline_secs; }
};

// The live state as the persistence assembly reads it.
class LiveState final : public context::persistence::SnapshotSource {
 public:
  explicit LiveState(const PerContextState& s) : s_(s) {}
  ContextSnapshot copy_state() const override { return s_.snapshot(); }

 private:
  const PerContextState& s_;
};

// A hard-rate-limit token taken for an operation still running. Dropped
// without commit() (a failure, a time-out, a crash unwinding the handler),
// it gives the token back.
class RateLimitToken {
 public:
  RateLimitToken() = default;
  RateLimitToken(PerContextState& s, did::DID who) : s_(&s), who_(std::move(who)) {}
  RateLimitToken(RateLimitToken&& o) noexcept : s_(std::exchange(o.s_, nullptr)), who_(std::move(o.who_)) {}
  RateLimitToken& operator=(RateLimitToken&&) = delete;
  ~RateLimitToken();
  void commit() { s_ = nullptr; }
  bool held() const { return s_ != nullptr; }

 private:
  PerContextState* s_ = nullptr;
  did::DID who_;
};

// Takes one token for `who` at `now_secs`: true (and a token when asked)
// when taken, false when the bucket is short; always true without a limit.
bool try_consume_hard_rate_limit(PerContextState& s, const did::DID& who, std::uint64_t now_secs);
std::optional<RateLimitToken> take_hard_rate_limit(PerContextState& s, const did::DID& who, std::uint64_t now_secs);
void refund_hard_rate_limit(PerContextState& s, const did::DID& who);

}  // namespace qor::runtime::actor
