#include "runtime/messaging/messaging.h"

#include "runtime/actor/actor.h"
#include "runtime/actor/budget.h"
#include "runtime/context/messages.h"
#include "runtime/executor/asio.h"

#include "common/log.h"

#include <boost/asio/detached.hpp>

namespace qor::runtime::messaging {

namespace asio = boost::asio;
using actor::HandlerOutcome;
using actor::MessagingCommand;

namespace {

template <class C>
MessagingCommand wrap(std::string_view operation, std::string context_id, C c) {
  auto shared = std::make_shared<C>(std::move(c));
  MessagingCommand out;
  out.operation = std::string(operation);
  out.context_id = std::move(context_id);
  out.payload = shared;
  out.refuse = [shared](ContextError e) { shared->reply.send(tl::unexpected(std::move(e))); };
  return out;
}

template <class C>
std::shared_ptr<C> payload_of(MessagingCommand& c) {
  auto* p = std::any_cast<std::shared_ptr<C>>(&c.payload);
  return p ? *p : nullptr;
}

// Only identities this instance holds send through it.
std::optional<ContextError> not_held(const ActorDeps& deps, std::string_view did) {
  if (deps.local_dids && deps.local_dids->contains(did)) return std::nullopt;
  return ContextError::permission_denied("sender " + std::string(did) + " is not an identity held by this instance");
}

asio::awaitable<void> release_after(std::shared_ptr<actor::TimeSource> time, actor::Millis deadline,
                                    MessagingHandlers::ReleaseHook hook, std::string context_id) {
  auto aw = time->sleep_until(deadline);
  co_await std::move(aw);
  hook(std::move(context_id));
}

// Sends the member's own pseudonym; every failure is logged only. The
// digest of what was sent, if anything.
asio::awaitable<std::optional<BlobDigest>> announce(PerContextState& s, const ActorDeps& deps, const Services& svc,
                                                    command::SendPseudonymAnnouncement& c) {
  const auto* routing = std::get_if<context::state::routing::Pseudonymous>(&s.data.routing);
  if (!routing) co_return std::nullopt;
  context::PseudonymAnnouncement a;
  a.member_did = c.member_did;
  a.pseudonym = routing->local_pseudonym;
  SendRequest req;
  req.sender_did = c.member_did;
  req.payload = context::encode_pseudonym_announcement(a);
  req.signing_key = c.signing_key;
  req.key_id = c.key_id;
  auto aw = send_message(s, deps, svc, std::move(req));
  auto sent = co_await std::move(aw);
  if (!sent) {
    log::warn(LOG_TARGET,
              "failed to send pseudonym announcement \u2014 peers cannot address this member until it re-announces "
              "(no shared-RID fallback for application data)",
              {{"context_id", s.context_id}, {"error", sent.error().to_string()}});
    co_return std::nullopt;
  }
  co_return sent->sealed;
}

HandlerOutcome refuse_malformed(MessagingCommand& c) {
  auto e = ContextError::invalid_state("messaging command '" + c.operation + "' carries a payload of another form");
  if (c.refuse) c.refuse(e);
  return HandlerOutcome{std::move(e), false};
}

}  // namespace

MessagingCommand make_command(std::string context_id, command::SendMessage c) {
  return wrap(command::SEND_MESSAGE, std::move(context_id), std::move(c));
}
MessagingCommand make_command(std::string context_id, command::DeliverIncoming c) {
  return wrap(command::DELIVER_INCOMING, std::move(context_id), std::move(c));
}
MessagingCommand make_command(std::string context_id, command::SendPseudonymAnnouncement c) {
  return wrap(command::SEND_PSEUDONYM_ANNOUNCEMENT, std::move(context_id), std::move(c));
}
MessagingCommand make_command(std::string context_id, command::ReleaseHeld c) {
  return wrap(command::RELEASE_HELD, std::move(context_id), std::move(c));
}
MessagingCommand make_command(std::string context_id, command::DrainEvents c) {
  return wrap(command::DRAIN_EVENTS, std::move(context_id), std::move(c));
}
MessagingCommand make_command(std::string context_id, command::DrainEquivocationAlerts c) {
  return wrap(command::DRAIN_EQUIVOCATION_ALERTS, std::move(context_id), std::move(c));
}
MessagingCommand make_command(std::string context_id, command::ReportDegradedMode c) {
  return wrap(command::REPORT_DEGRADED_MODE, std::move(context_id), std::move(c));
}
MessagingCommand make_command(std::string context_id, command::SendHeartbeat c) {
  return wrap(command::SEND_HEARTBEAT, std::move(context_id), std::move(c));
}

void MessagingHandlers::queue_events(PerContextState& s, Order& o, std::vector<protocol::context::ContextEvent> events) {
  for (auto& e : events) (void)o.events.push(std::move(e));
  s.receive_buffer_len = o.events.size();
}

void MessagingHandlers::Order::remember(const BlobDigest& d) {
  if (!sent.insert(d).second) return;
  sent_order.push_back(d);
  if (sent_order.size() > ECHO_MEMORY) {
    sent.erase(sent_order.front());
    sent_order.pop_front();
  }
}

void MessagingHandlers::set_release_hook(ReleaseHook hook) {
  std::lock_guard lk(mu_);
  release_hook_ = std::move(hook);
}

MessagingHandlers::Order& MessagingHandlers::order_for(const PerContextState& s, const ActorDeps& deps) {
  Order* o = nullptr;
  bool fresh = false;
  {
    std::lock_guard lk(mu_);
    auto& slot = orders_[s.context_id];
    if (!slot) {
      slot = std::make_unique<Order>();
      fresh = true;
    }
    o = slot.get();
  }
  if (!fresh || !services_.mls) return *o;
  if (auto saved = services_.mls->receive_order(s.context_id_bytes); saved && !saved->empty()) {
    auto loaded = load_receive_order(*saved);
    if (loaded) {
      o->order = std::move(*loaded);
      arm_release_timer(s.context_id, deps, *o);
    } else {
      log::error(LOG_TARGET, "saved receive order not restored; ordering starts afresh",
                 {{"context_id", s.context_id}, {"error", loaded.error().to_string()}});
    }
  }
  return *o;
}

void MessagingHandlers::save_order(const PerContextState& s, Order& o) {
  if (!services_.mls) return;
  auto saved = save_receive_order(o.order);
  if (saved) {
    if (auto set = services_.mls->set_receive_order(s.context_id_bytes, std::move(*saved)); set) return;
    else saved = tl::unexpected(set.error());
  }
  log::warn(LOG_TARGET, "receive order not saved with the crypto state",
            {{"context_id", s.context_id}, {"error", saved.error().to_string()}});
}

std::size_t MessagingHandlers::held(std::string_view context_id) {
  std::lock_guard lk(mu_);
  auto it = orders_.find(context_id);
  return it == orders_.end() ? 0 : it->second->held.load();
}

void MessagingHandlers::arm_release_timer(const std::string& context_id, const ActorDeps& deps, Order& o) {
  ReleaseHook hook;
  {
    std::lock_guard lk(mu_);
    hook = release_hook_;
  }
  o.held = held_messages(o.order, context_id);
  if (o.timer_armed || !hook || !deps.time || !deps.runtime) return;
  if (o.held == 0) return;
  o.timer_armed = true;
  auto deadline = deps.time->now() + actor::Millis(protocol::envelope::validation::ReorderBuffer::DEFAULT_GAP_TIMEOUT_MS);
  asio::co_spawn(executor::worker_executor(*deps.runtime), release_after(deps.time, deadline, std::move(hook), context_id),
                 asio::detached);
}

asio::awaitable<HandlerOutcome> MessagingHandlers::messaging(PerContextState& s, const ActorDeps& deps,
                                                             MessagingCommand c) {
  const std::string& ctx = s.context_id;
  if (c.operation == command::SEND_MESSAGE) {
    auto p = payload_of<command::SendMessage>(c);
    if (!p) co_return refuse_malformed(c);
    Result<SendOutcome> result;
    if (auto refused = not_held(deps, p->request.sender_did)) {
      result = tl::unexpected(*refused);
    } else {
      util::Bytes payload = p->request.payload;  // for MessageSent
      const std::string sender = p->request.sender_did;
      auto body = send_message(s, deps, services_, std::move(p->request));
      auto aw = actor::within_budget(*deps.time, deps.handler_budget, std::move(body));
      auto r = co_await std::move(aw);
      result = r ? std::move(*r) : tl::unexpected(actor::budget_error("send_message", deps.handler_budget, ctx));
      if (result) {
        auto& o = order_for(s, deps);
        o.remember(result->sealed);
        std::vector<protocol::context::ContextEvent> sent;
        sent.push_back(protocol::context::event::MessageSent{did::DID::from(sender), result->sequence, std::move(payload)});
        queue_events(s, o, std::move(sent));
      }
    }
    std::optional<ContextError> error;
    if (!result) error = result.error();
    p->reply.send(std::move(result));
    co_return HandlerOutcome{std::move(error), true};
  }
  if (c.operation == command::DELIVER_INCOMING) {
    auto p = payload_of<command::DeliverIncoming>(c);
    if (!p) co_return refuse_malformed(c);
    auto& o = order_for(s, deps);
    if (auto digest = sealed_blob_digest(p->blob); digest && o.sent.contains(*digest)) {
      p->reply.send(Result<DeliverOutcome>(outcome::Processed{}));  // our own message, echoed back
      co_return HandlerOutcome{std::nullopt, false};
    }
    auto body = deliver_incoming(s, deps, services_, o.order, p->blob);
    auto aw = actor::within_budget(*deps.time, deps.handler_budget, std::move(body));
    auto r = co_await std::move(aw);
    Result<DeliverOutcome> result =
        r ? std::move(*r) : tl::unexpected(actor::budget_error("deliver_incoming", deps.handler_budget, ctx));
    queue_events(s, o, std::exchange(o.order.emitted, {}));  // also those of a delivery cut off by its budget
    save_order(s, o);
    arm_release_timer(ctx, deps, o);
    std::optional<ContextError> error;
    if (!result) error = result.error();
    p->reply.send(std::move(result));
    co_return HandlerOutcome{std::move(error), true};
  }
  if (c.operation == command::SEND_PSEUDONYM_ANNOUNCEMENT) {
    auto p = payload_of<command::SendPseudonymAnnouncement>(c);
    if (!p) co_return refuse_malformed(c);
    if (auto refused = not_held(deps, p->member_did)) {
      p->reply.send(tl::unexpected(*refused));
      co_return HandlerOutcome{std::move(refused), false};
    }
    auto body = announce(s, deps, services_, *p);
    auto aw = actor::within_budget(*deps.time, deps.handler_budget, std::move(body));
    auto finished = co_await std::move(aw);
    if (finished && *finished) order_for(s, deps).remember(**finished);
    if (!finished) {
      auto e = actor::budget_error("send_pseudonym_announcement", deps.handler_budget, ctx);
      p->reply.send(tl::unexpected(e));
      co_return HandlerOutcome{std::move(e), true};
    }
    p->reply.send(Result<void>{});
    co_return HandlerOutcome{std::nullopt, true};
  }
  if (c.operation == command::RELEASE_HELD) {
    auto p = payload_of<command::ReleaseHeld>(c);
    if (!p) co_return refuse_malformed(c);
    auto& o = order_for(s, deps);
    o.timer_armed = false;
    if (auto active = context::require_active(s.handle); !active) {
      p->reply.send(tl::unexpected(active.error()));  // held messages stay held
      co_return HandlerOutcome{active.error(), false};
    }
    auto aw = release_timed_out(s, deps, services_, o.order);
    auto n = co_await std::move(aw);
    queue_events(s, o, std::exchange(o.order.emitted, {}));
    if (n > 0) save_order(s, o);
    arm_release_timer(ctx, deps, o);
    p->reply.send(Result<std::uint64_t>(n));
    co_return HandlerOutcome{std::nullopt, n > 0};
  }
  if (c.operation == command::DRAIN_EVENTS || c.operation == command::DRAIN_EQUIVOCATION_ALERTS) {
    const bool alerts = c.operation == command::DRAIN_EQUIVOCATION_ALERTS;
    auto drain = alerts ? nullptr : payload_of<command::DrainEvents>(c);
    auto alert_drain = alerts ? payload_of<command::DrainEquivocationAlerts>(c) : nullptr;
    if (!drain && !alert_drain) co_return refuse_malformed(c);
    auto& o = order_for(s, deps);
    auto events = alerts ? o.events.drain_equivocation_alerts() : o.events.drain();
    s.receive_buffer_len = o.events.size();
    if (drain) drain->reply.send(std::move(events));
    if (alert_drain) alert_drain->reply.send(std::move(events));
    co_return HandlerOutcome{std::nullopt, true};
  }
  if (c.operation == command::REPORT_DEGRADED_MODE) {
    auto p = payload_of<command::ReportDegradedMode>(c);
    if (!p) co_return refuse_malformed(c);
    if (p->report) {
      std::vector<protocol::context::ContextEvent> degraded;
      degraded.push_back(protocol::context::event::DegradedMode{
          ctx, {1, p->local_minor}, {1, p->remote_minor}, std::move(p->unsupported_features)});
      queue_events(s, order_for(s, deps), std::move(degraded));
    }
    p->reply.send(Result<void>{});
    co_return HandlerOutcome{std::nullopt, true};
  }
  if (c.operation == command::SEND_HEARTBEAT) {
    auto p = payload_of<command::SendHeartbeat>(c);
    if (!p) co_return refuse_malformed(c);
    if (auto refused = not_held(deps, p->member_did)) {
      p->reply.send(tl::unexpected(*refused));
      co_return HandlerOutcome{std::move(refused), false};
    }
    SendRequest req;
    req.sender_did = p->member_did;
    req.signing_key = std::move(p->signing_key);
    req.key_id = p->key_id;
    req.message_type = MessageType::Heartbeat;
    // Under the budget too: a transport that never answers must not hold the actor.
    auto body = send_message(s, deps, services_, std::move(req));
    auto aw = actor::within_budget(*deps.time, deps.handler_budget, std::move(body));
    auto r = co_await std::move(aw);
    Result<SendOutcome> sent =
        r ? std::move(*r) : tl::unexpected(actor::budget_error("send_heartbeat", deps.handler_budget, ctx));
    std::optional<ContextError> error;
    if (sent) {
      order_for(s, deps).remember(sent->sealed);
      p->reply.send(Result<void>{});
    } else {
      error = sent.error();
      p->reply.send(tl::unexpected(sent.error()));
    }
    co_return HandlerOutcome{std::move(error), false};
  }
  {
    auto base = actor::FamilyHandlers::messaging(s, deps, std::move(c));
    co_return co_await std::move(base);
  }
}

}  // namespace qor::runtime::messaging
