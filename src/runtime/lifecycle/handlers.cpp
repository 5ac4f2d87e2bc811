#include "runtime/lifecycle/handlers.h"

#include <algorithm>
#include <set>

#include "common/log.h"
#include "protocol/context/context_id.h"
#include "protocol/envelope/outer.h"
#include "runtime/actor/class_s.h"
#include "runtime/executor/asio.h"
#include "runtime/lifecycle/rules.h"

namespace qor::runtime::lifecycle {

namespace asio = boost::asio;
using actor::ActorDeps;
using actor::HandlerOutcome;
using actor::PerContextState;
using context::state::ContextSnapshot;
using event_log::EventType;
namespace roles = protocol::context::roles;

namespace handlers_detail {
constexpr std::string_view TARGET = "qor_runtime::context::lifecycle_helpers";

template <class T>
HandlerOutcome refuse(actor::Reply<T>& reply, ContextError e, bool changed = false) {
  reply.send(tl::unexpected(e));
  return HandlerOutcome{std::move(e), changed};
}

// The context's MLS state as it stood, to be put back whole when a change
// must be undone before anything of it left the instance.
struct CryptoCheckpoint {
  std::shared_ptr<crypto::mls::provider::MlsCryptoProvider> mls;
  ContextId id;
  util::SecretBytes saved;
  void put_back() const {
    if (!mls || saved.empty()) return;
    if (auto r = mls->restore_crypto_state(id, saved.view()); !r)
      log::error(TARGET, "could not put the MLS state back after an undone membership change",
                 {{"error", r.error().to_string()}});
  }
};

// Appends one membership leaf on the blocking pool.
asio::awaitable<Result<void>> append_leaf(const ActorDeps& deps,
                                          std::shared_ptr<context::persistence::ContextEventLogProvider> log,
                                          ContextId id, EventType type, std::string member, std::string role,
                                          std::uint64_t now) {
  if (!log) co_return Result<void>{};
  auto append = [log, id, type, member, role, now] {
    return log->append_membership_change_leaf(id, type, member, member, role, now);
  };
  auto appending = executor::run_blocking(*deps.runtime, std::move(append));
  co_return co_await std::move(appending);
}
// A commit as the members receive every context blob: in an outer envelope
// to the context's routing id.
ContextBlob commit_blob(const std::string& context_id, const util::Bytes& commit) {
  const auto routing = protocol::context::context_routing_id(context_id);
  auto env = protocol::envelope::outer::create_outer_envelope(util::ByteView(routing), std::nullopt,
                                                              CONTEXT_BLOB_TTL_SECS, commit);
  tl::expected<util::Bytes, protocol::envelope::EnvelopeError> bytes =
      env ? env->to_bytes() : tl::expected<util::Bytes, protocol::envelope::EnvelopeError>(tl::unexpect, env.error());
  if (!bytes) {
    log::error(TARGET, "wrapping a commit for delivery failed; sent bare",
               {{"context_id", context_id}, {"error", bytes.error().message()}});
    return ContextBlob{ContextBlob::Kind::Commit, {}, commit};
  }
  return ContextBlob{ContextBlob::Kind::Commit, {}, std::move(*bytes)};
}
}  // namespace handlers_detail

// ---------------------------------------------------------------- outbox

void Outbox::push(const std::string& context_id, ContextBlob blob) {
  std::lock_guard lk(mu_);
  queues_[context_id].push_back(std::move(blob));
}

DeliveryReport Outbox::flush(const std::string& context_id, ContextBlobSink* sink) {
  std::deque<ContextBlob> pending;
  {
    std::lock_guard lk(mu_);
    auto it = queues_.find(context_id);
    if (it == queues_.end()) return {};
    pending.swap(it->second);
  }
  DeliveryReport report;
  // In order: once one is refused, it and everything after it wait.
  while (!pending.empty() && sink) {
    auto sent = sink->deliver(context_id, pending.front(), CONTEXT_BLOB_TTL_SECS);
    if (!sent) {
      log::warn(handlers_detail::TARGET, "context blob delivery failed; kept queued for the next delivery",
                {{"context_id", context_id}, {"error", sent.error().to_string()}});
      break;
    }
    pending.pop_front();
    ++report.delivered;
  }
  std::lock_guard lk(mu_);
  auto& q = queues_[context_id];
  // Whatever was queued meanwhile goes after what is still waiting.
  for (auto& b : q) pending.push_back(std::move(b));
  q.swap(pending);
  report.queued = q.size();
  if (q.empty()) queues_.erase(context_id);
  return report;
}

std::size_t Outbox::queued(const std::string& context_id) const {
  std::lock_guard lk(mu_);
  auto it = queues_.find(context_id);
  return it == queues_.end() ? 0 : it->second.size();
}

// ---------------------------------------------------------------- sender keys

Result<void> derive_member_access_keys(const crypto::mls::provider::MlsCryptoProvider& mls, const ContextId& id,
                                       const std::string& context_id,
                                       const protocol::context::membership::MembershipState& members,
                                       protocol::crypto::access_keys::AccessKeyStore& store) {
  auto facts = mls.group_facts(id);
  if (!facts) return tl::unexpected(facts.error());
  std::vector<protocol::crypto::access_keys::AccessKey> keys;
  for (const auto& [did, info] : members.members()) {
    auto secret = mls.export_secret(id, "qor member access key",
                                    util::ByteView(reinterpret_cast<const std::uint8_t*>(did.data()), did.size()), 32);
    if (!secret) return tl::unexpected(secret.error());
    std::array<std::uint8_t, 32> k{};
    std::copy(secret->view().begin(), secret->view().end(), k.begin());
    keys.emplace_back(k, context_id, did, facts->epoch);
  }
  for (auto& k : keys) {
    const std::string did = k.member_did;
    store.set(context_id, did, std::move(k));
  }
  return {};
}

DeliveryReport LifecycleHandlers::drain_and_deliver_sender_keys(const PerContextState& s) {
  auto mls = services_.identities ? services_.identities->provider_of(s.owner_did) : nullptr;
  if (mls && !s.data.broadcast) {
    auto drained = mls->drain_pending_sender_key_messages(s.context_id_bytes);
    if (!drained) {
      log::warn(handlers_detail::TARGET, "draining queued sender-key distributions failed",
                {{"context_id", s.context_id}, {"error", drained.error().to_string()}});
    } else {
      const auto routing = protocol::context::context_routing_id(s.context_id);
      for (auto& [recipient, payload] : *drained) {
        auto sealed = mls->mls_encrypt_management(s.context_id_bytes, payload, util::ByteView(routing),
                                                  CONTEXT_BLOB_TTL_SECS);
        if (!sealed) {
          log::error(handlers_detail::TARGET, "sealing a sender-key distribution failed; the member must ask again",
                     {{"context_id", s.context_id}, {"member", recipient}, {"error", sealed.error().to_string()}});
          continue;
        }
        outbox_->push(s.context_id, ContextBlob{ContextBlob::Kind::SenderKey, recipient, std::move(*sealed)});
      }
    }
  }
  return outbox_->flush(s.context_id, services_.blobs.get());
}

// ---------------------------------------------------------------- dispatch

asio::awaitable<HandlerOutcome> LifecycleHandlers::lifecycle(PerContextState& s, const ActorDeps& deps,
                                                             actor::lifecycle::Forwarded c) {
  if (c.operation == OP_ADD_MEMBER) {
    if (auto* r = std::any_cast<std::shared_ptr<AddMemberRequest>>(&c.payload)) {
      auto adding = add_member(s, deps, **r);
      co_return co_await std::move(adding);
    }
  } else if (c.operation == OP_LEAVE) {
    if (auto* r = std::any_cast<std::shared_ptr<LeaveRequest>>(&c.payload)) {
      auto leaving = leave(s, deps, **r);
      co_return co_await std::move(leaving);
    }
  } else if (c.operation == OP_ISSUE_MLS_UPDATE) {
    if (auto* r = std::any_cast<std::shared_ptr<MlsUpdateRequest>>(&c.payload)) co_return issue_mls_update(s, **r);
  } else if (c.operation == OP_RELAY_VIEW) {
    if (auto* r = std::any_cast<std::shared_ptr<RelayViewRequest>>(&c.payload)) co_return relay_view(s, **r);
  } else if (c.operation == OP_APPLY_GROUP_CHANGE) {
    if (auto* r = std::any_cast<std::shared_ptr<GroupChangeRequest>>(&c.payload)) {
      auto applying = apply_group_change(s, deps);
      auto applied = co_await std::move(applying);
      const bool changed = applied && applied->changed();
      (*r)->reply.send(std::move(applied));
      co_return HandlerOutcome{std::nullopt, changed};
    }
  } else if (c.operation == OP_DELIVER_PENDING) {
    if (auto* r = std::any_cast<std::shared_ptr<DeliverPendingRequest>>(&c.payload)) {
      (*r)->reply.send(drain_and_deliver_sender_keys(s));
      co_return HandlerOutcome{};
    }
  } else if (c.operation == OP_GENERATE_ACCESS_KEY || c.operation == OP_REVOKE_ACCESS_KEY ||
             c.operation == OP_RESTORE_ACCESS_KEY) {
    if (auto* r = std::any_cast<std::shared_ptr<AccessKeyRequest>>(&c.payload))
      co_return access_key(s, deps, c.operation, **r);
  } else if (c.operation == OP_CLEAR_NEEDS_RECONNECT) {
    if (auto* r = std::any_cast<std::shared_ptr<PlainRequest>>(&c.payload)) {
      s.data.needs_reconnect = false;
      log::debug(handlers_detail::TARGET, "cleared needs_reconnect after reconnection", {{"context_id", s.context_id}});
      (*r)->reply.send(Result<void>{});
      co_return HandlerOutcome{std::nullopt, true};
    }
  } else if (c.operation == OP_SHUTDOWN_SELF) {
    if (auto* r = std::any_cast<std::shared_ptr<PlainRequest>>(&c.payload)) {
      auto stopping = shutdown_self(s, deps, **r);
      co_return co_await std::move(stopping);
    }
  } else if (c.operation == OP_CREATE_CONTEXT || c.operation == OP_IMPORT_CONTEXT ||
             c.operation == OP_RESTORE_CONTEXT) {
    auto e = ContextError::invalid_state(c.operation + " reached actor mailbox — context `" + c.context_id +
                                         "` already has a registered actor");
    if (c.refuse) c.refuse(e);
    co_return HandlerOutcome{std::move(e), false};
  } else {
    auto e = ContextError::not_implemented("lifecycle command '" + c.operation + "' is not supported yet");
    if (c.refuse) c.refuse(e);
    co_return HandlerOutcome{std::move(e), false};
  }
  auto e = ContextError::invalid_state("lifecycle command '" + c.operation + "' carries a payload of another type");
  if (c.refuse) c.refuse(e);
  co_return HandlerOutcome{std::move(e), false};
}

// ---------------------------------------------------------------- add

asio::awaitable<HandlerOutcome> LifecycleHandlers::add_member(PerContextState& s, const ActorDeps& deps,
                                                              AddMemberRequest& r) {
  using handlers_detail::refuse;
  // Every check before anything changes.
  if (r.adder_did != s.owner_did || !deps.local_dids || !deps.local_dids->contains(r.adder_did))
    co_return refuse(r.reply, ContextError::permission_denied("add_member: '" + r.adder_did +
                                                              "' is not the identity this context runs as here"));
  if (auto active = context::require_active(s.handle); !active) co_return refuse(r.reply, active.error());
  if (s.data.broadcast)
    co_return refuse(r.reply, ContextError::crypto("add_member supports only Encrypted contexts; Broadcast admission "
                                                   "uses the sender-key distribution flow, not an MLS Welcome"));
  if (auto v = check_protocol_version(s.data.context_params); !v) co_return refuse(r.reply, v.error());
  if (!may_admit(s.data.role_state, r.adder_did))
    co_return refuse(r.reply, ContextError::permission_denied("caller lacks permission to add members"));
  if (s.data.membership.contains(r.member_did))
    co_return refuse(r.reply, ContextError::membership("'" + r.member_did + "' is already a member"));
  auto mls = services_.identities ? services_.identities->provider_of(s.owner_did) : nullptr;
  if (!mls) co_return refuse(r.reply, ContextError::not_initialized("no MLS provider for " + s.owner_did));
  if (auto valid = mls->validate_key_package(r.member_did, util::ByteView(r.key_package)); !valid)
    co_return refuse(r.reply, valid.error());

  // The change, undone whole unless its leaf and its snapshot are written.
  handlers_detail::CryptoCheckpoint checkpoint{mls, s.context_id_bytes, {}};
  if (auto saved = mls->export_crypto_state(s.context_id_bytes); saved) checkpoint.saved = std::move(*saved);
  if (checkpoint.saved.empty())
    co_return refuse(r.reply, ContextError::crypto("add_member: the context's MLS state cannot be saved for undo"));
  ContextSnapshot before = s.data;
  auto added = mls->add_member(s.context_id_bytes, r.member_did, util::ByteView(r.key_package));
  if (!added) co_return refuse(r.reply, added.error());
  auto undo = [&] {
    s.data = before;
    checkpoint.put_back();
  };
  const auto now = deps.clock->now_secs();
  s.data.role_state.members.insert(r.member_did);
  auto tokens = s.data.role_state.system_assign_role(r.member_did, "member", *deps.clock);
  if (!tokens) {
    undo();
    co_return refuse(r.reply, ContextError::membership(tokens.error().to_string()));
  }
  s.data.membership.add_member(r.member_did, "member", std::move(*tokens));
  if (auto keyed = derive_member_access_keys(*mls, s.context_id_bytes, s.context_id, s.data.membership,
                                             s.data.access_key_store);
      !keyed) {
    undo();
    co_return refuse(r.reply, keyed.error());
  }
  if (auto facts = mls->group_facts(s.context_id_bytes); facts) s.data.mls_epoch = facts->epoch;

  auto appending = handlers_detail::append_leaf(deps, services_.event_log, s.context_id_bytes, EventType::MemberJoined,
                                                r.member_did, "member", now);
  if (auto appended = co_await std::move(appending); !appended) {
    undo();
    co_return refuse(r.reply, appended.error());
  }
  ++s.data.checkpoint_events_since;
  auto writing = actor::persist_fail_closed(s, deps);
  if (auto written = co_await std::move(writing); !written) {
    undo();
    // The log already tells of the admission: it tells of the undo too.
    auto compensating = handlers_detail::append_leaf(deps, services_.event_log, s.context_id_bytes,
                                                     EventType::MemberLeft, r.member_did, "member", now);
    (void)co_await std::move(compensating);
    co_return refuse(r.reply, written.error());
  }

  if (services_.rights) services_.rights->update(s.context_id_bytes, s.data.role_state);
  // Admitted: the commit for the members, then the sender key for the newcomer.
  outbox_->push(s.context_id, handlers_detail::commit_blob(s.context_id, added->commit));
  if (auto distributed = mls->distribute_sender_key(s.context_id_bytes, r.member_did); !distributed)
    log::warn(handlers_detail::TARGET, "distributing the sender key to the new member failed",
              {{"context_id", s.context_id}, {"member", r.member_did}, {"error", distributed.error().to_string()}});
  (void)drain_and_deliver_sender_keys(s);
  r.reply.send(AddMemberReply{std::move(added->commit), std::move(added->welcome), s.data.mls_epoch,
                              s.data.membership.size()});
  co_return HandlerOutcome{std::nullopt, true};
}

// ---------------------------------------------------------------- leave

asio::awaitable<HandlerOutcome> LifecycleHandlers::leave(PerContextState& s, const ActorDeps& deps, LeaveRequest& r) {
  using handlers_detail::refuse;
  // Checks first: the MLS removal is the first change.
  if (r.caller_did != s.owner_did || !deps.local_dids || !deps.local_dids->contains(r.caller_did))
    co_return refuse(r.reply, ContextError::permission_denied("leave_context: '" + r.caller_did +
                                                              "' is not the identity this context runs as here"));
  if (auto active = context::require_active(s.handle); !active) co_return refuse(r.reply, active.error());
  const bool self = r.caller_did == r.member_did;
  if (!self &&
      !s.data.role_state.member_has_capability(r.caller_did, roles::Capability{roles::capability::MemberRemove{}}))
    co_return refuse(r.reply, ContextError::permission_denied("caller lacks permission to remove this member"));
  const auto* record = s.data.membership.get(r.member_did);
  if (!record) co_return refuse(r.reply, ContextError::member_not_found(r.member_did));
  const std::string role = record->role_name;
  const bool group = !s.data.broadcast;
  auto mls = services_.identities ? services_.identities->provider_of(s.owner_did) : nullptr;
  if (group && !mls) co_return refuse(r.reply, ContextError::not_initialized("no MLS provider for " + s.owner_did));

  handlers_detail::CryptoCheckpoint checkpoint{mls, s.context_id_bytes, {}};
  std::optional<util::Bytes> commit;
  if (group && !self) {
    if (auto saved = mls->export_crypto_state(s.context_id_bytes); saved) checkpoint.saved = std::move(*saved);
    if (checkpoint.saved.empty())
      co_return refuse(r.reply, ContextError::crypto("leave_context: the context's MLS state cannot be saved for undo"));
    auto removed = mls->remove_member(s.context_id_bytes, r.member_did);
    if (!removed) co_return refuse(r.reply, removed.error());
    if (!removed->commit.empty()) commit = std::move(removed->commit);
    if (auto dropped = mls->remove_member_sender_key(s.context_id_bytes, r.member_did); !dropped)
      log::warn(handlers_detail::TARGET,
                "remove_member_sender_key failed after MLS removal — sender key layer may retain stale key",
                {{"context_id", s.context_id}, {"member", r.member_did}, {"error", dropped.error().to_string()}});
  }
  ContextSnapshot before = s.data;
  auto undo = [&] {
    s.data = before;
    checkpoint.put_back();
  };
  (void)s.data.membership.remove_member(r.member_did);
  (void)s.data.role_state.remove_member(r.member_did);
  (void)s.data.access_key_store.remove(s.context_id, r.member_did);
  s.data.read_exclusion_list.erase(r.member_did);
  if (auto* p = std::get_if<context::state::routing::Pseudonymous>(&s.data.routing))
    p->pseudonym_registry.erase(r.member_did);
  if (group && mls)
    if (auto facts = mls->group_facts(s.context_id_bytes); facts) s.data.mls_epoch = facts->epoch;

  const auto now = deps.clock->now_secs();
  auto appending = handlers_detail::append_leaf(deps, services_.event_log, s.context_id_bytes, EventType::MemberLeft,
                                                r.member_did, role, now);
  if (auto appended = co_await std::move(appending); !appended) {
    undo();
    co_return refuse(r.reply, appended.error());
  }
  ++s.data.checkpoint_events_since;
  auto writing = actor::persist_fail_closed(s, deps);
  if (auto written = co_await std::move(writing); !written) {
    undo();
    auto compensating = handlers_detail::append_leaf(deps, services_.event_log, s.context_id_bytes,
                                                     EventType::MemberJoined, r.member_did, role, now);
    (void)co_await std::move(compensating);
    co_return refuse(r.reply, written.error());
  }

  if (services_.rights) services_.rights->update(s.context_id_bytes, s.data.role_state);
  if (commit) outbox_->push(s.context_id, handlers_detail::commit_blob(s.context_id, *commit));
  if (group && !self && mls) {
    // The departed member knew the old sender key: everyone gets a new one.
    if (auto rotated = mls->rotate_sender_key(s.context_id_bytes); !rotated)
      log::warn(handlers_detail::TARGET, "rotate_sender_key failed after leave — remaining members retain old sender key",
                {{"context_id", s.context_id}, {"error", rotated.error().to_string()}});
  }
  (void)drain_and_deliver_sender_keys(s);
  r.reply.send(Result<void>{});
  co_return HandlerOutcome{std::nullopt, true};
}

// ---------------------------------------------------------------- commits of others

bool LifecycleHandlers::group_moved(const PerContextState& s) const {
  if (s.data.broadcast) return false;
  auto mls = services_.identities ? services_.identities->provider_of(s.owner_did) : nullptr;
  if (!mls || !mls->has_group(s.context_id_bytes)) return false;
  auto epoch = mls->group_epoch(s.context_id_bytes);
  if (!epoch) return false;
  std::lock_guard lk(aligned_mu_);
  auto it = aligned_epoch_.find(s.context_id);
  return it == aligned_epoch_.end() || it->second != *epoch;
}

asio::awaitable<Result<GroupChange>> LifecycleHandlers::apply_group_change(PerContextState& s, const ActorDeps& deps) {
  GroupChange change;
  if (s.data.broadcast) co_return change;
  auto mls = services_.identities ? services_.identities->provider_of(s.owner_did) : nullptr;
  if (!mls || !mls->has_group(s.context_id_bytes)) co_return change;
  auto facts = mls->group_facts(s.context_id_bytes);
  if (!facts) co_return tl::unexpected(facts.error());
  change.epoch = facts->epoch;
  const std::set<std::string> tree(facts->member_dids.begin(), facts->member_dids.end());
  for (const auto& did : tree)
    if (!s.data.membership.contains(did)) change.added.push_back(did);
  for (const auto& [did, info] : s.data.membership.members())
    if (!tree.contains(did)) change.removed.push_back(did);
  change.self_removed = !tree.contains(s.owner_did);
  const bool epoch_moved = s.data.mls_epoch != facts->epoch;
  s.data.mls_epoch = facts->epoch;
  {
    std::lock_guard lk(aligned_mu_);
    aligned_epoch_.insert_or_assign(s.context_id, facts->epoch);
  }
  if (change.self_removed) {
    // Nothing of the group can be read from here on; what the context does
    // about it is for whoever asked.
    log::info(handlers_detail::TARGET, "a commit took this member out of the context's group",
              {{"context_id", s.context_id}, {"member", s.owner_did}});
    change.added.clear();
    change.removed.clear();
    co_return change;
  }
  if (change.added.empty() && change.removed.empty()) {
    if (epoch_moved) {
      auto writing = actor::persist_fail_closed(s, deps);
      auto written = co_await std::move(writing);
      if (!written)
        log::warn(handlers_detail::TARGET, "writing the context after a commit failed; written with the next change",
                  {{"context_id", s.context_id}});
    }
    co_return change;
  }

  const auto now = deps.clock->now_secs();
  std::vector<std::pair<std::string, std::string>> left;  // did, role
  for (const auto& did : change.removed) {
    const auto* record = s.data.membership.get(did);
    left.emplace_back(did, record ? record->role_name : std::string("member"));
    (void)s.data.membership.remove_member(did);
    (void)s.data.role_state.remove_member(did);
    (void)s.data.access_key_store.remove(s.context_id, did);
    s.data.read_exclusion_list.erase(did);
    if (auto* p = std::get_if<context::state::routing::Pseudonymous>(&s.data.routing)) p->pseudonym_registry.erase(did);
    if (auto dropped = mls->remove_member_sender_key(s.context_id_bytes, did); !dropped)
      log::warn(handlers_detail::TARGET, "dropping a removed member's sender key failed",
                {{"context_id", s.context_id}, {"member", did}, {"error", dropped.error().to_string()}});
  }
  for (const auto& did : change.added) {
    s.data.role_state.members.insert(did);
    auto tokens = s.data.role_state.system_assign_role(did, "member", *deps.clock);
    if (!tokens) {
      log::error(handlers_detail::TARGET, "a member the group admitted cannot be given its role",
                 {{"context_id", s.context_id}, {"member", did}, {"error", tokens.error().to_string()}});
      s.data.role_state.members.erase(did);
      continue;
    }
    s.data.membership.add_member(did, "member", std::move(*tokens));
  }
  if (auto adopted = mls->adopt_member_wrapping_keys(s.context_id_bytes); !adopted)
    log::warn(handlers_detail::TARGET, "reading the members' wrapping keys from the group failed",
              {{"context_id", s.context_id}, {"error", adopted.error().to_string()}});
  if (auto keyed = derive_member_access_keys(*mls, s.context_id_bytes, s.context_id, s.data.membership,
                                             s.data.access_key_store);
      !keyed)
    log::error(handlers_detail::TARGET, "deriving the access keys of the new epoch failed",
               {{"context_id", s.context_id}, {"error", keyed.error().to_string()}});

  for (const auto& [did, role] : left) {
    auto appending = handlers_detail::append_leaf(deps, services_.event_log, s.context_id_bytes, EventType::MemberLeft,
                                                  did, role, now);
    if (auto appended = co_await std::move(appending); !appended)
      log::error(handlers_detail::TARGET, "recording a member's departure in the event log failed",
                 {{"context_id", s.context_id}, {"member", did}, {"error", appended.error().to_string()}});
    else
      ++s.data.checkpoint_events_since;
  }
  for (const auto& did : change.added) {
    if (!s.data.membership.contains(did)) continue;
    auto appending = handlers_detail::append_leaf(deps, services_.event_log, s.context_id_bytes,
                                                  EventType::MemberJoined, did, "member", now);
    if (auto appended = co_await std::move(appending); !appended)
      log::error(handlers_detail::TARGET, "recording a member's admission in the event log failed",
                 {{"context_id", s.context_id}, {"member", did}, {"error", appended.error().to_string()}});
    else
      ++s.data.checkpoint_events_since;
  }
  auto writing = actor::persist_fail_closed(s, deps);
  if (auto written = co_await std::move(writing); !written)
    log::error(handlers_detail::TARGET, "writing the context after another member's commit failed; kept in memory",
               {{"context_id", s.context_id}, {"error", written.error().to_string()}});
  if (services_.rights) services_.rights->update(s.context_id_bytes, s.data.role_state);

  // The members who left knew this member's sender key: a new one for
  // everyone who stays; a newcomer gets the current one.
  if (!change.removed.empty()) {
    if (auto rotated = mls->rotate_sender_key(s.context_id_bytes); !rotated)
      log::warn(handlers_detail::TARGET, "rotating the sender key after a departure failed",
                {{"context_id", s.context_id}, {"error", rotated.error().to_string()}});
  }
  for (const auto& did : change.added) {
    if (auto distributed = mls->distribute_sender_key(s.context_id_bytes, did); !distributed)
      log::warn(handlers_detail::TARGET, "distributing the sender key to a new member failed",
                {{"context_id", s.context_id}, {"member", did}, {"error", distributed.error().to_string()}});
  }
  (void)drain_and_deliver_sender_keys(s);
  log::info(handlers_detail::TARGET, "membership follows another member's commit",
            {{"context_id", s.context_id},
             {"epoch", facts->epoch},
             {"added", static_cast<std::uint64_t>(change.added.size())},
             {"removed", static_cast<std::uint64_t>(change.removed.size())}});
  co_return change;
}

// ---------------------------------------------------------------- access keys

HandlerOutcome LifecycleHandlers::access_key(PerContextState& s, const ActorDeps& deps, std::string_view op,
                                             AccessKeyRequest& r) {
  using handlers_detail::refuse;
  // The caller named in the command is only a claim: it must be the identity
  // this context runs as here, and hold the admin capability.
  if (r.caller_did != s.owner_did || !deps.local_dids || !deps.local_dids->contains(r.caller_did) ||
      !s.data.role_state.member_has_capability(r.caller_did, roles::Capability{roles::capability::ContextClose{}}))
    return refuse(r.reply, ContextError::permission_denied("access key management requires admin capability"));
  if (!s.data.membership.contains(r.member_did)) return refuse(r.reply, ContextError::member_not_found(r.member_did));
  if (op == OP_REVOKE_ACCESS_KEY) {
    if (!s.data.access_key_store.remove(s.context_id, r.member_did))
      return refuse(r.reply, ContextError::member_not_found("no access key for " + r.member_did));
  } else {
    s.data.access_key_store.set(s.context_id, r.member_did,
                                protocol::crypto::access_keys::generate_access_key(s.context_id, r.member_did));
  }
  r.reply.send(Result<void>{});
  return HandlerOutcome{std::nullopt, true};
}

// ---------------------------------------------------------------- shutdown

asio::awaitable<HandlerOutcome> LifecycleHandlers::shutdown_self(PerContextState& s, const ActorDeps& deps,
                                                                 PlainRequest& r) {
  if (auto mls = services_.identities ? services_.identities->provider_of(s.owner_did) : nullptr) {
    mls->destroy_sender_key(s.context_id_bytes);
    mls->destroy_mls_group(s.context_id_bytes);
  }
  if (services_.event_log) {
    auto log = services_.event_log;
    auto id = s.context_id_bytes;
    auto destroy = [log, id] { return log->destroy_event_log(id); };
    auto destroying = executor::run_blocking(*deps.runtime, std::move(destroy));
    if (auto destroyed = co_await std::move(destroying); !destroyed)
      log::debug(handlers_detail::TARGET, "failed to destroy event log during shutdown — may already be gone",
                 {{"context_id", s.context_id}, {"error", destroyed.error().to_string()}});
  }
  r.reply.send(Result<void>{});
  co_return HandlerOutcome{};
}

// ---------------------------------------------------------------- epoch update

HandlerOutcome LifecycleHandlers::issue_mls_update(PerContextState& s, MlsUpdateRequest& r) {
  using handlers_detail::refuse;
  if (s.data.broadcast)
    return refuse(r.reply, ContextError::crypto("IssueMlsUpdate on broadcast context " + s.context_id +
                                                " — no MLS group to ratchet"));
  auto mls = services_.identities ? services_.identities->provider_of(s.owner_did) : nullptr;
  if (!mls) return refuse(r.reply, ContextError::not_initialized("no MLS provider for " + s.owner_did));
  auto commit = mls->advance_epoch(s.context_id_bytes);
  if (!commit) {
    r.reply.send(tl::unexpected(commit.error()));
    return HandlerOutcome{ContextError::crypto("IssueMlsUpdate failed for context " + s.context_id), false};
  }
  if (auto facts = mls->group_facts(s.context_id_bytes); facts) s.data.mls_epoch = facts->epoch;
  outbox_->push(s.context_id, handlers_detail::commit_blob(s.context_id, *commit));
  (void)outbox_->flush(s.context_id, services_.blobs.get());
  r.reply.send(std::move(*commit));
  return HandlerOutcome{std::nullopt, true};
}

// ---------------------------------------------------------------- relay view

HandlerOutcome LifecycleHandlers::relay_view(PerContextState& s, RelayViewRequest& r) {
  RelayView view;
  view.owner_did = s.owner_did;
  bool changed = false;
  if (s.data.broadcast) {
    view.shared = protocol::context::broadcast_routing_id(s.context_id);
  } else {
    view.shared = protocol::context::context_routing_id(s.context_id);
    auto mls = services_.identities ? services_.identities->provider_of(s.owner_did) : nullptr;
    if (mls && mls->has_group(s.context_id_bytes)) {
      if (auto facts = mls->group_facts(s.context_id_bytes)) {
        view.mls_epoch = facts->epoch;
        // Commits taken from other members move the group; the state follows.
        changed = s.data.mls_epoch != facts->epoch;
        s.data.mls_epoch = facts->epoch;
      }
    }
  }
  if (services_.event_log)
    if (auto basis = services_.event_log->checkpoint_basis(s.context_id_bytes)) view.event_count = basis->event_count;
  if (const auto* p = std::get_if<context::state::routing::Pseudonymous>(&s.data.routing)) {
    view.pseudonyms.push_back(p->local_pseudonym);
    for (const auto& [did, pseudonym] : p->pseudonym_registry)
      if (std::find(view.pseudonyms.begin(), view.pseudonyms.end(), pseudonym) == view.pseudonyms.end())
        view.pseudonyms.push_back(pseudonym);
  }
  r.reply.send(std::move(view));
  return HandlerOutcome{std::nullopt, changed};
}

}  // namespace qor::runtime::lifecycle
