#pragma once
// The context actor: one task per live context that alone changes its state.
//
// Each turn of the loop polls, in a fixed order and without waiting: the
// mailbox (while fewer than 32 commands ran in a row), the TTL deadline, the
// TTL-expiry retry, the 60 s governance tick, the 50 ms persist throttle, and
// the reset of the command count. Only when none is ready does it wait, for
// a wake-up (a command, the last handle gone) or the earliest deadline. So a
// waiting command is served before any due timer, except that after 32
// commands in a row every due timer runs first.
//
// A failed persist keeps the state dirty and is retried (with a growing
// pause); the state is written once more when the loop ends.
#include "runtime/actor/deps.h"
#include "runtime/actor/handle.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace qor::runtime::actor {

inline constexpr std::uint32_t COMMAND_BUDGET = 32;
inline constexpr Millis PERSIST_THROTTLE{50};
inline constexpr Millis PERSIST_RETRY_MAX{5'000};
inline constexpr Millis GOVERNANCE_TICK{60'000};

// 5 s * 2^(attempts-1), capped at 300 s (attempts 0 gives 5 s).
Millis ttl_expiry_retry_backoff(std::uint32_t attempts);

// "QOR-CTX-2133: transport timeout: {operation} exceeded 30s budget[ for context {id}]".
ContextError budget_error(std::string_view operation, Millis budget, std::string_view context_id = {},
                          std::string_view subject = "context");

class ContextActor {
 public:
  ContextActor(PerContextState state, ActorDeps deps, MailboxReceiver mailbox);

  // Runs until the mailbox closes, a replacement ends the actor, or a
  // completed TTL expiry despawns it. Spawn it on a strand. An exception
  // escaping a handler ends it abnormally: the supervisor's watchdog counts
  // that as a crash.
  boost::asio::awaitable<void> run();

  // The command router: serves one command to completion.
  static boost::asio::awaitable<HandlerOutcome> dispatch_state(PerContextState& s, const ActorDeps& deps,
                                                               ContextCommand cmd);

  const PerContextState& state() const { return state_; }

 private:
  enum class TtlStep { Continue, Despawn };
  void reconcile_timers();
  boost::asio::awaitable<TtlStep> on_ttl_tick();
  boost::asio::awaitable<void> persist();

  PerContextState state_;
  ActorDeps deps_;
  MailboxReceiver mailbox_;
  std::string context_id_hex_;

  Millis last_persist_at_;
  std::uint32_t persist_failures_ = 0;
  std::optional<Millis> ttl_at_;  // the TTL timer
  std::optional<std::uint64_t> ttl_armed_deadline_;
  std::optional<Millis> ttl_retry_at_;
  std::uint32_t ttl_retry_attempts_ = 0;
  std::optional<Millis> tick_at_;
  std::uint32_t commands_in_a_row_ = 0;
  bool dirty_ = false;
  std::uint8_t ttl_expiry_progress_ = 0;
};

}  // namespace qor::runtime::actor
