#include "runtime/actor/actor.h"

#include "runtime/actor/budget.h"
#include "runtime/actor/class_s.h"

#include "common/log.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace qor::runtime::actor {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace actor_detail {
constexpr std::string_view TARGET = "qor_runtime::context::actor";

Millis min_deadline(std::initializer_list<std::optional<Millis>> ds) {
  Millis out = Millis::max();
  for (const auto& d : ds)
    if (d) out = std::min(out, *d);
  return out;
}

std::string budget_text(Millis budget) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(budget).count()) + "s";
}
}  // namespace actor_detail

Millis ttl_expiry_retry_backoff(std::uint32_t attempts) {
  std::uint32_t n = attempts == 0 ? 0 : attempts - 1;
  std::uint32_t shift = std::min<std::uint32_t>(n, 32);
  std::uint64_t secs = shift >= 7 ? 300 : std::min<std::uint64_t>(5ull << shift, 300);
  return Millis(secs * 1000);
}

ContextError budget_error(std::string_view operation, Millis budget, std::string_view context_id,
                          std::string_view subject) {
  std::string text(operation);
  text += " exceeded " + actor_detail::budget_text(budget) + " budget";
  if (!context_id.empty()) {
    text += " for ";
    text += subject;
    text += " ";
    text += context_id;
  }
  return ContextError::transport_timeout(std::move(text));
}

std::string TtlExpiryOutcome::text() const {
  if (steps == 15) return "TTL expiry complete";
  auto b = [&](int bit) { return (steps >> bit) & 1 ? "true" : "false"; };
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
  return std::string("TTL expiry incomplete (state_transitioned=") + b(0) + ", mls_destroyed=" + b(1) +
         ", sender_key_destroyed=" + b(2) + ", event_logged=" + b(3) + "): " + joined;
}

std::string ReceiptVerificationError::text() const {
  if (kind == Kind::NoVerifier) return "no verifier for adapter " + adapter_id + " (receipt " + receipt_id + ")";
  return "verification failed for receipt " + receipt_id + ": " + error;
}

// ---------------------------------------------------------------- defaults

namespace actor_detail {
asio::awaitable<HandlerOutcome> not_supported(ForwardedCommand& c, std::string_view family) {
  auto e = ContextError::not_implemented(std::string(family) + " '" + c.operation + "' is not supported yet");
  if (c.refuse) c.refuse(e);
  co_return HandlerOutcome{std::move(e), false};
}
}  // namespace actor_detail

asio::awaitable<HandlerOutcome> FamilyHandlers::messaging(PerContextState&, const ActorDeps&, MessagingCommand c) {
  auto aw = actor_detail::not_supported(c, "messaging command");
  co_return co_await std::move(aw);
}
asio::awaitable<HandlerOutcome> FamilyHandlers::lifecycle(PerContextState&, const ActorDeps&, lifecycle::Forwarded c) {
  auto aw = actor_detail::not_supported(c, "lifecycle command");
  co_return co_await std::move(aw);
}
asio::awaitable<HandlerOutcome> FamilyHandlers::governance(PerContextState&, const ActorDeps&, GovernanceCommand c) {
  auto aw = actor_detail::not_supported(c, "governance command");
  co_return co_await std::move(aw);
}
asio::awaitable<HandlerOutcome> FamilyHandlers::broadcast(PerContextState&, const ActorDeps&, BroadcastCommand c) {
  auto aw = actor_detail::not_supported(c, "broadcast command");
  co_return co_await std::move(aw);
}
asio::awaitable<HandlerOutcome> FamilyHandlers::trust_recovery(PerContextState&, const ActorDeps&,
                                                               TrustRecoveryCommand c) {
  auto aw = actor_detail::not_supported(c, "trust-recovery command");
  co_return co_await std::move(aw);
}
asio::awaitable<HandlerOutcome> FamilyHandlers::ttl_close(PerContextState&, const ActorDeps&, ForwardedCommand c) {
  auto aw = actor_detail::not_supported(c, "TTL-close command");
  co_return co_await std::move(aw);
}
asio::awaitable<HandlerOutcome> FamilyHandlers::outlet_economy(PerContextState&, const ActorDeps&,
                                                               ForwardedCommand c) {
  auto aw = actor_detail::not_supported(c, "outlet command");
  co_return co_await std::move(aw);
}
asio::awaitable<HandlerOutcome> FamilyHandlers::saga(PerContextState&, const ActorDeps&, SagaPhaseMessage c) {
  auto aw = actor_detail::not_supported(c, "saga phase");
  co_return co_await std::move(aw);
}
asio::awaitable<HandlerOutcome> FamilyHandlers::query(PerContextState&, const ActorDeps&, queries::Forwarded c) {
  auto aw = actor_detail::not_supported(c, "query");
  co_return co_await std::move(aw);
}
asio::awaitable<Result<void>> FamilyHandlers::prepare_for_replace(PerContextState&, const ActorDeps&,
                                                                  const std::string&) {
  co_return Result<void>{};
}
asio::awaitable<bool> FamilyHandlers::governance_tick(PerContextState& s, const ActorDeps&) {
  co_return s.handle.state() == ContextState::Active;
}
asio::awaitable<TtlExpiryOutcome> FamilyHandlers::ttl_expiry(PerContextState& s, const ActorDeps&, std::uint8_t) {
  TtlExpiryOutcome out;
  if (!s.ttl_deadline()) {
    out.aborted = true;
    out.failures.push_back("no TTL deadline");
    co_return out;
  }
  s.ttl_deadline().reset();
  if (s.handle.state() != ContextState::Expired) {
    if (auto moved = s.handle.transition_to(ContextState::Expired); !moved) {
      out.failures.push_back(moved.error().to_string());
      co_return out;
    }
  }
  out.steps = 15;
  co_return out;
}

// ---------------------------------------------------------------- router

namespace router_detail {

template <class T>
void reply_result(Reply<T>& reply, std::optional<Result<T>> r, const ContextError& on_timeout) {
  if (r)
    reply.send(std::move(*r));
  else
    reply.send(tl::unexpected(on_timeout));
}

template <class T>
std::optional<ContextError> error_of(const std::optional<Result<T>>& r, const ContextError& on_timeout) {
  if (!r) return on_timeout;
  if (!*r) return r->error();
  return std::nullopt;
}

// A forwarded family under the router's budget: the installed handler
// answers; when the budget runs out first the router answers for it.
asio::awaitable<HandlerOutcome> forwarded_under_budget(const ActorDeps& deps, ContextError on_timeout,
                                                       std::function<void(ContextError)> refuse,
                                                       asio::awaitable<HandlerOutcome> body, bool changed_on_timeout) {
  auto aw = within_budget(*deps.time, deps.handler_budget, std::move(body));
  auto r = co_await std::move(aw);
  if (r) co_return std::move(*r);
  if (refuse) refuse(on_timeout);
  co_return HandlerOutcome{std::move(on_timeout), changed_on_timeout};
}

asio::awaitable<std::vector<ReceiptResult>> verify_receipts(const ActorDeps& deps,
                                                            const std::vector<PaymentReceipt>& receipts) {
  std::vector<ReceiptResult> out;
  out.reserve(receipts.size());
  for (const auto& r : receipts) {
    if (deps.payment_adapter && deps.payment_adapter->adapter_id() == r.adapter_id) {
      auto v = co_await deps.payment_adapter->verify(r);
      if (v)
        out.push_back(std::move(*v));
      else
        out.push_back(tl::unexpected(ReceiptVerificationError{ReceiptVerificationError::Kind::VerificationFailed,
                                                              r.adapter_id, r.receipt_id, v.error()}));
    } else {
      out.push_back(tl::unexpected(
          ReceiptVerificationError{ReceiptVerificationError::Kind::NoVerifier, r.adapter_id, r.receipt_id, {}}));
    }
  }
  co_return out;
}

const char* const STANDING_REFUSAL =
    "StandingCommand::StandingContext is supervisor-scoped; dispatch through Supervisor::dispatch_standing_command, "
    "not the per-context actor mailbox";

template <class T>
asio::awaitable<Result<T>> ready(Result<T> v) {
  co_return v;
}

}  // namespace router_detail

asio::awaitable<HandlerOutcome> ContextActor::dispatch_state(PerContextState& s, const ActorDeps& deps,
                                                             ContextCommand cmd) {
  using namespace router_detail;
  const auto budget = deps.handler_budget;
  auto& time = *deps.time;
  auto handlers = deps.handlers ? deps.handlers : std::make_shared<FamilyHandlers>();

  switch (cmd.index()) {
    case 0: {
      auto c = std::get<0>(std::move(cmd));
      auto aw = handlers->messaging(s, deps, std::move(c));
      co_return co_await std::move(aw);
    }
    case 1: {
      auto& c = std::get<1>(cmd);
      if (auto* f = std::get_if<lifecycle::FlushSnapshot>(&c.form)) {
        auto written = co_await persist_fail_closed(s, deps);
        std::optional<ContextError> err;
        if (!written) err = written.error();
        f->reply.send(std::move(written));
        co_return HandlerOutcome{std::move(err), false};
      }
      if (auto* f = std::get_if<lifecycle::ReportBufferLen>(&c.form)) {
        f->reply.send(s.receive_buffer_len);
        co_return HandlerOutcome{};
      }
      auto f = std::get<lifecycle::Forwarded>(std::move(c.form));
      auto aw = handlers->lifecycle(s, deps, std::move(f));
      co_return co_await std::move(aw);
    }
    case 2: {
      auto c = std::get<2>(std::move(cmd));
      auto aw = handlers->governance(s, deps, std::move(c));
      co_return co_await std::move(aw);
    }
    case 3: {
      auto c = std::get<3>(std::move(cmd));
      auto aw = handlers->broadcast(s, deps, std::move(c));
      co_return co_await std::move(aw);
    }
    case 4: {
      auto& f = std::get<economy::VerifyPaymentReceipts>(std::get<4>(cmd).form);
      auto body = verify_receipts(deps, f.receipts);
      auto aw = within_budget(time, budget, std::move(body));
      auto r = co_await std::move(aw);
      if (r) {
        f.reply.send(std::move(*r));
      } else {
        std::vector<ReceiptResult> timed_out;
        for (const auto& rc : f.receipts)
          timed_out.push_back(tl::unexpected(
              ReceiptVerificationError{ReceiptVerificationError::Kind::NoVerifier, rc.adapter_id, rc.receipt_id, {}}));
        f.reply.send(std::move(timed_out));
      }
      co_return HandlerOutcome{};
    }
    case 5: {
      auto c = std::get<5>(std::move(cmd));
      auto refuse = c.refuse;
      auto on_timeout = budget_error(c.operation, budget, c.context_id,
                                     c.operation == "recovery_notify_contact" ? "recovering_did" : "context");
      auto body = handlers->trust_recovery(s, deps, std::move(c));
      auto aw = forwarded_under_budget(deps, std::move(on_timeout), std::move(refuse), std::move(body), true);
      co_return co_await std::move(aw);
    }
    case 6: {
      auto& form = std::get<6>(cmd).form;
      auto* sup = deps.supervisor.get();
      if (auto* f = std::get_if<standing::StandingContext>(&form)) {
        f->reply.send(tl::unexpected(ContextError::invalid_state(STANDING_REFUSAL)));
        co_return HandlerOutcome{ContextError::invalid_state(STANDING_REFUSAL), false};
      }
      if (auto* f = std::get_if<standing::StandingContextCount>(&form)) {
        auto on_timeout = budget_error("standing_context_count", budget);
        auto body = ready<std::uint64_t>(sup ? sup->standing_context_count() : std::uint64_t{0});
        auto aw = within_budget(time, budget, std::move(body));
        auto r = co_await std::move(aw);
        auto err = error_of(r, on_timeout);
        reply_result(f->reply, std::move(r), on_timeout);
        co_return HandlerOutcome{std::move(err), false};
      }
      if (auto* f = std::get_if<standing::HasStandingContext>(&form)) {
        f->reply.send(sup && sup->has_standing_context(f->remote_did));  // completes at once
        co_return HandlerOutcome{};
      }
      if (auto* f = std::get_if<standing::RegisterStandingContext>(&form)) {
        auto on_timeout = budget_error("register_standing_context", budget);
        auto body = [](SupervisorHandle* sup, did::DID d) -> asio::awaitable<Result<void>> {
          if (sup) {
            auto aw = sup->register_standing_context(std::move(d));
            co_await std::move(aw);
          }
          co_return Result<void>{};
        };
        auto call = body(sup, f->remote);
        auto aw = within_budget(time, budget, std::move(call));
        auto r = co_await std::move(aw);
        auto err = error_of(r, on_timeout);
        reply_result(f->reply, std::move(r), on_timeout);
        co_return HandlerOutcome{std::move(err), true};
      }
      auto& f = std::get<standing::ReconnectAllStanding>(form);
      auto on_timeout = budget_error("reconnect_all_standing", budget);
      auto body = [](SupervisorHandle* sup) -> asio::awaitable<Result<std::uint64_t>> {
        if (!sup) co_return std::uint64_t{0};
        co_return co_await sup->reconnect_all_standing();
      };
      auto call = body(sup);
      auto aw = within_budget(time, budget, std::move(call));
      auto r = co_await std::move(aw);
      auto err = error_of(r, on_timeout);
      reply_result(f.reply, std::move(r), on_timeout);
      co_return HandlerOutcome{std::move(err), true};
    }
    case 7: {
      auto& form = std::get<7>(cmd).form;
      if (auto* f = std::get_if<ttl_close::StartTtlTimer>(&form)) {
        if (f->deadline_secs) {
          s.ttl_deadline() = f->deadline_secs;
        } else if (s.data.context_params.ttl) {
          s.ttl_deadline() = deps.clock->now_secs() + s.data.context_params.ttl->secs;
        }
        f->reply.send(Result<void>{});
        co_return HandlerOutcome{std::nullopt, true};
      }
      if (auto* f = std::get_if<ttl_close::ExecuteTtlClose>(&form)) {  // no budget of the router's
        ForwardedCommand c = std::move(*f);
        auto aw = handlers->ttl_close(s, deps, std::move(c));
        co_return co_await std::move(aw);
      }
      ForwardedCommand c = std::visit(
          [](auto& v) -> ForwardedCommand {
            if constexpr (std::is_base_of_v<ForwardedCommand, std::decay_t<decltype(v)>>)
              return std::move(static_cast<ForwardedCommand&>(v));
            else
              return {};
          },
          form);
      const char* op = form.index() == 1 ? "propose_ttl_extension" : form.index() == 2 ? "reset_ttl_timer"
                                                                                        : "finalize_close";
      auto refuse = c.refuse;
      auto on_timeout = budget_error(op, budget, c.context_id);
      auto body = handlers->ttl_close(s, deps, std::move(c));
      auto aw = forwarded_under_budget(deps, std::move(on_timeout), std::move(refuse), std::move(body), true);
      co_return co_await std::move(aw);
    }
    case 8: {
      auto& form = std::get<8>(cmd).form;
      if (auto* f = std::get_if<outlets::TryConsumeHardRateLimit>(&form)) {  // completes at once
        f->reply.send(try_consume_hard_rate_limit(s, f->invoker, f->now_secs));
        co_return HandlerOutcome{std::nullopt, true};
      }
      if (auto* f = std::get_if<outlets::RefundHardRateLimit>(&form)) {
        refund_hard_rate_limit(s, f->invoker);
        f->reply.send(Result<void>{});
        co_return HandlerOutcome{std::nullopt, true};
      }
      const bool reserve = std::holds_alternative<outlets::ReserveOutletEconomy>(form);
      ForwardedCommand c = reserve ? ForwardedCommand(std::get<outlets::ReserveOutletEconomy>(std::move(form)))
                                   : ForwardedCommand(std::get<outlets::SettleOutletEconomy>(std::move(form)));
      auto refuse = c.refuse;
      auto on_timeout = budget_error(reserve ? "reserve_outlet_economy" : "settle_outlet_economy", budget);
      auto body = handlers->outlet_economy(s, deps, std::move(c));
      auto aw = forwarded_under_budget(deps, std::move(on_timeout), std::move(refuse), std::move(body), true);
      co_return co_await std::move(aw);
    }
    case 9: {
      auto& form = std::get<9>(cmd).form;
      const auto& d = s.data;
      if (auto* f = std::get_if<queries::ReadContextState>(&form)) f->reply.send(s.handle.state());
      if (auto* f = std::get_if<queries::MemberCount>(&form))
        f->reply.send(std::optional<std::uint64_t>(d.membership.size()));
      if (auto* f = std::get_if<queries::IsMember>(&form)) f->reply.send(d.membership.contains(f->did));
      if (auto* f = std::get_if<queries::MemberDids>(&form)) {
        std::vector<std::string> dids;
        for (const auto& [k, _] : d.membership.members()) dids.push_back(k);
        f->reply.send(std::move(dids));
      }
      if (auto* f = std::get_if<queries::GetContextParams>(&form))
        f->reply.send(std::optional<protocol::context::params::ContextParams>(d.context_params));
      if (auto* f = std::get_if<queries::LocalMlsEpoch>(&form))
        f->reply.send(d.broadcast ? std::optional<std::uint64_t>() : std::optional<std::uint64_t>(d.mls_epoch));
      if (auto* f = std::get_if<queries::NeedsReconnect>(&form)) f->reply.send(d.needs_reconnect);
      if (auto* f = std::get_if<queries::Generation>(&form)) f->reply.send(s.actor_generation);
      if (auto* f = std::get_if<queries::Inspect>(&form)) {
        const context::state::ContextSnapshot& view = d;
        if (f->read) f->read(view);
      }
      if (auto* f = std::get_if<queries::Forwarded>(&form)) {
        queries::Forwarded c = std::move(*f);
        auto aw = handlers->query(s, deps, std::move(c));
        co_return co_await std::move(aw);
      }
      co_return HandlerOutcome{};
    }
    case 10: {
      auto c = std::get<10>(std::move(cmd));
      auto aw = handlers->saga(s, deps, std::move(c));
      co_return co_await std::move(aw);
    }
    default: {
      auto& form = std::get<11>(cmd).form;
      if (auto* f = std::get_if<control::MarkReplacePending>(&form)) {
        s.replacement_marker = 1;
        f->reply.send(Result<void>{});
        co_return HandlerOutcome{std::nullopt, true};
      }
      if (auto* f = std::get_if<control::Ping>(&form)) {
        f->reply.send(Result<void>{});
        co_return HandlerOutcome{};
      }
      if (auto* f = std::get_if<control::MarkReplacing>(&form)) {
        s.replacement_marker = 2;
        f->reply.send(Result<void>{});
        co_return HandlerOutcome{std::nullopt, true};
      }
      auto& f = std::get<control::PrepareForReplace>(form);
      auto r = co_await handlers->prepare_for_replace(s, deps, f.crypto_state);
      std::optional<ContextError> err;
      if (r)
        s.replacement_marker = 2;
      else
        err = r.error();
      f.reply.send(std::move(r));
      co_return HandlerOutcome{std::move(err), !err};
    }
  }
}

// ---------------------------------------------------------------- loop

ContextActor::ContextActor(PerContextState state, ActorDeps deps, MailboxReceiver mailbox)
    : state_(std::move(state)),
      deps_(std::move(deps)),
      mailbox_(std::move(mailbox)),
      context_id_hex_(state_.context_id),
      last_persist_at_(deps_.time->now()) {
  if (!deps_.handlers) deps_.handlers = std::make_shared<FamilyHandlers>();
  if (!deps_.clock) deps_.clock = std::make_shared<clock::SystemClock>();
}

void ContextActor::reconcile_timers() {
  if (state_.handle.state() != ContextState::Active) {
    ttl_at_.reset();
    ttl_armed_deadline_.reset();
    tick_at_.reset();
    return;
  }
  const auto& deadline = state_.ttl_deadline();
  if (deadline && deadline != ttl_armed_deadline_) {
    ttl_armed_deadline_ = deadline;
    auto now = deps_.clock->now_secs();
    auto delay = *deadline > now ? *deadline - now : 0;
    ttl_at_ = deps_.time->now() + Millis(delay * 1000);
  } else if (!deadline && ttl_armed_deadline_) {
    ttl_armed_deadline_.reset();
    ttl_at_.reset();
  }
  if (!tick_at_) tick_at_ = deps_.time->now() + GOVERNANCE_TICK;
}

asio::awaitable<ContextActor::TtlStep> ContextActor::on_ttl_tick() {
  auto outcome = co_await deps_.handlers->ttl_expiry(state_, deps_, ttl_expiry_progress_);
  ttl_expiry_progress_ = outcome.steps;
  ttl_at_.reset();
  dirty_ = true;
  if (outcome.persist_error)
    log::error(actor_detail::TARGET,
               "TTL terminal Expired persist failed (fail-closed, keep-direction); keeping actor alive to retry",
               {{"context_id", context_id_hex_}, {"error", outcome.persist_error->to_string()}});
  const bool complete = outcome.steps == 15;
  if (!outcome.aborted && !complete)
    log::error(actor_detail::TARGET, "TTL expiry cleanup incomplete; keeping actor alive to retry the failed step",
               {{"context_id", context_id_hex_}, {"result", outcome.text()}});
  switch (state_.handle.state()) {
    case ContextState::Closed:
    case ContextState::Expired:
    case ContextState::Tombstoned: break;
    default: ttl_armed_deadline_.reset(); co_return TtlStep::Continue;
  }
  if (complete && !outcome.persist_error) {
    ttl_retry_at_.reset();
    ttl_retry_attempts_ = 0;
    co_return TtlStep::Despawn;
  }
  if (ttl_retry_attempts_ != UINT32_MAX) ++ttl_retry_attempts_;
  auto delay = ttl_expiry_retry_backoff(ttl_retry_attempts_);
  if (ttl_retry_attempts_ % 12 == 0)
    log::error(actor_detail::TARGET,
               "TTL expiry terminal cleanup STUCK: " + std::to_string(ttl_retry_attempts_) +
                   " consecutive incomplete attempts; the actor stays alive fail-closed and keeps retrying; operator "
                   "intervention required",
               {{"context_id", context_id_hex_}, {"retries", ttl_retry_attempts_}, {"result", outcome.text()}});
  ttl_retry_at_ = deps_.time->now() + delay;
  co_return TtlStep::Continue;
}

asio::awaitable<void> ContextActor::persist() {
  auto written = co_await persist_best_effort(state_, deps_);
  last_persist_at_ = deps_.time->now();
  if (written) {
    dirty_ = false;
    persist_failures_ = 0;
  } else if (persist_failures_ < 16) {
    ++persist_failures_;  // stays dirty: retried after a growing pause
  }
}

asio::awaitable<void> ContextActor::run() {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  mailbox_.bind(waiter);
  auto& time = *deps_.time;
  bool despawn = false;
  for (;;) {
    reconcile_timers();
    if (commands_in_a_row_ < COMMAND_BUDGET) {
      auto cmd = mailbox_.try_pop();
      if (!cmd && mailbox_.senders_gone()) cmd = mailbox_.try_pop();  // raced with the last sender
      if (cmd) {
        ++commands_in_a_row_;
        const auto* control = std::get_if<LifecycleControlCommand>(&*cmd);
        const bool ending = control && std::holds_alternative<control::MarkReplacing>(control->form);
        const bool prepare = control && std::holds_alternative<control::PrepareForReplace>(control->form);
        auto routed = dispatch_state(state_, deps_, std::move(*cmd));
        auto outcome = co_await std::move(routed);
        if (outcome.state_changed) dirty_ = true;
        if (ending || (prepare && state_.replacement_marker == 2)) break;
        continue;
      }
      if (mailbox_.senders_gone()) break;
    }
    const auto now = time.now();
    if (ttl_at_ && *ttl_at_ <= now) {
      commands_in_a_row_ = 0;
      if (co_await on_ttl_tick() == TtlStep::Despawn) {
        despawn = true;
        break;
      }
      continue;
    }
    if (ttl_retry_at_ && *ttl_retry_at_ <= now) {
      commands_in_a_row_ = 0;
      ttl_retry_at_.reset();
      if (co_await on_ttl_tick() == TtlStep::Despawn) {
        despawn = true;
        break;
      }
      continue;
    }
    if (tick_at_ && *tick_at_ <= now) {
      commands_in_a_row_ = 0;
      if (co_await deps_.handlers->governance_tick(state_, deps_)) {
        dirty_ = true;
        tick_at_ = time.now() + GOVERNANCE_TICK;  // a late tick is not followed by a burst
      } else {
        tick_at_.reset();
      }
      continue;
    }
    std::optional<Millis> persist_at;
    if (dirty_) {
      auto pause = PERSIST_THROTTLE * (1u << std::min<std::uint32_t>(persist_failures_, 7));
      persist_at = last_persist_at_ + std::min(pause, std::max(PERSIST_THROTTLE, PERSIST_RETRY_MAX));
    }
    if (persist_at && *persist_at <= now) {
      commands_in_a_row_ = 0;
      co_await persist();
      continue;
    }
    if (commands_in_a_row_ >= COMMAND_BUDGET) {
      commands_in_a_row_ = 0;
      continue;
    }
    auto wake_at = actor_detail::min_deadline({ttl_at_, ttl_retry_at_, tick_at_, persist_at});
    if (wake_at == Millis::max())
      co_await waiter->wait();
    else
      co_await (waiter->wait() || time.sleep_until(wake_at));
  }
  if (despawn && deps_.supervisor) (void)co_await deps_.supervisor->despawn_actor(context_id_hex_);
  if (dirty_) {
    // The last write of the state: tried once more on failure before giving up.
    auto written = co_await persist_best_effort(state_, deps_);
    if (!written) written = co_await persist_best_effort(state_, deps_);
    if (!written)
      log::error(actor_detail::TARGET, "final persist of the context state failed; changes since the last write are lost",
                 {{"context_id", context_id_hex_}});
  }
  mailbox_.close();
}

}  // namespace qor::runtime::actor
