#include "runtime/lifecycle/lifecycle.h"

#include <algorithm>

#include "bytes/hex.h"
#include "common/log.h"
#include "primitives/primitives.h"
#include "protocol/context/group_context_extension.h"
#include "protocol/context_params/template_validation.h"
#include "protocol/crypto/envelope_seal.h"
#include "protocol/economy/policy.h"
#include "protocol/invitation/bundle.h"
#include "protocol/invitation/metadata_snapshot.h"
#include "runtime/actor/budget.h"
#include "runtime/context/persistence/assembly.h"
#include "runtime/context/state/governance.h"
#include "runtime/context/state/snapshot_builder.h"
#include "runtime/executor/asio.h"
#include "runtime/lifecycle/restore.h"
#include "runtime/lifecycle/rules.h"

namespace qor::runtime::lifecycle {

namespace asio = boost::asio;
using actor::ContextCommand;
using actor::ContextHandle;
using context::state::ContextSnapshot;
using event_log::EventType;
using protocol::context::ContextState;
namespace params = protocol::context::params;
namespace roles = protocol::context::roles;
namespace seal = protocol::crypto::envelope_seal;
namespace bundle_ns = protocol::context::invitation_bundle;

namespace lifecycle_detail {
constexpr std::string_view TARGET = "qor_runtime::context::lifecycle_helpers";
constexpr std::string_view SUPERVISOR_TARGET = "qor_runtime::context::supervisor::supervisor";

bool is_lower_hex_id(std::string_view id) {
  return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

ContextError from_creation(const protocol::context::builder::ContextCreationError& e) {
  return ContextError::creation(e.to_string());
}

// Everything a creation did outside the snapshot, undone in reverse order.
struct CreationReceipt {
  std::shared_ptr<crypto::mls::provider::MlsCryptoProvider> mls;
  std::shared_ptr<context::persistence::ContextEventLogProvider> log;
  std::shared_ptr<store::ContextPersistence> persistence;
  ContextId id{};
  std::string context_id;
  bool group = false;
  bool sender_key = false;
  bool event_log = false;
  bool snapshot = false;

  void rollback() {
    if (snapshot && persistence) (void)persistence->delete_context(context_id);
    if (event_log && log) (void)log->destroy_event_log(id);
    if (sender_key && mls) mls->destroy_sender_key(id);
    if (group && mls) mls->destroy_mls_group(id);
    snapshot = event_log = sender_key = group = false;
  }
};

// The creator's tokens as the role table granted them.
std::vector<roles::UcanToken> tokens_of(const roles::ContextRoleState& rs, const std::string& did) {
  auto it = rs.assignments.find(did);
  return it == rs.assignments.end() ? std::vector<roles::UcanToken>{} : it->second.tokens;
}

// Sends a lifecycle request to the context's actor and waits for its answer.
template <class T, class Request>
asio::awaitable<Result<T>> ask_actor(supervisor::Supervisor& sup, const std::string& context_id, std::string_view op,
                                     std::string_view entry, Request request, actor::ReplyReceiver<Result<T>> rx) {
  ContextCommand cmd = lifecycle_command(op, context_id, std::move(request));
  auto sending = sup.dispatch(context_id, std::move(cmd), entry);
  if (auto sent = co_await std::move(sending); !sent) co_return tl::unexpected(sent.error());
  auto receiving = rx.receive();
  auto answer = co_await std::move(receiving);
  if (!answer)
    co_return tl::unexpected(ContextError::transport(std::string(entry) + " — actor reply channel closed"));
  co_return std::move(*answer);
}
}  // namespace lifecycle_detail

using lifecycle_detail::from_creation;

Lifecycle::Lifecycle(LifecycleConfig config)
    : config_(std::move(config)), lock_(executor::worker_executor(config_.supervisor->runtime())) {
  if (!config_.time) config_.time = std::make_shared<actor::SystemTime>();
  if (!config_.clock) config_.clock = std::make_shared<clock::SystemClock>();
}

// ---------------------------------------------------------------- create

asio::awaitable<Result<ContextHandle>> Lifecycle::create_context(CreateRequest req) {
  using E = ContextError;
  auto& sup = *config_.supervisor;
  const auto& p = req.params;
  auto identity = config_.identities->find(req.creator_did);
  if (!identity || !sup.holds_identity(req.creator_did))
    co_return tl::unexpected(E::permission_denied("creator " + req.creator_did +
                                                  " is not an identity held by this instance"));
  const bool broadcast = p.mode == params::ContextMode::Broadcast;
  // Parameters: every refusal before anything is made.
  if (broadcast && p.memory_scope != params::MemoryScope::Full)
    co_return tl::unexpected(from_creation(protocol::context::builder::ContextCreationError::creation_failed(
        "broadcast contexts only support MemoryScope::Full")));
  if (p.template_id)
    if (auto t = protocol::context::templates::validate_against_template(p); !t)
      co_return tl::unexpected(E::template_error(t.error()));
  if (auto v = check_protocol_version(p); !v) co_return tl::unexpected(v.error());
  if (auto g = context::state::validate_governance_model(p.governance); !g)
    co_return tl::unexpected(from_creation(g.error()));
  if (auto c = validate_consequence_rules(p, p.consequence_rules); !c)
    co_return tl::unexpected(E::creation("consequence rule validation failed: " + c.error()));
  if (auto m = protocol::economy::policy::validate_economic_policy_metrics(p.economic_policy); !m)
    co_return tl::unexpected(E::creation(m.error().to_string()));
  if (auto valid = identity->mls->validate_creator_identity(); !valid)
    co_return tl::unexpected(from_creation(valid.error()));
  auto engine = context::state::create_governance_engine(
      p.governance, did::DID(req.creator_did),
      [](const did::DID&, did::SigningKeyId) { return std::optional<did::PublicKey>{}; });
  if (!engine) co_return tl::unexpected(from_creation(engine.error()));
  std::string id = req.context_id ? *req.context_id : util::hex_encode(primitives::random_bytes(32));
  if (!lifecycle_detail::is_lower_hex_id(id))
    co_return tl::unexpected(E::creation("context id must be 64 lower-case hex digits"));
  const auto ceiling = roles::CapabilityCeiling::make(std::span<const roles::Capability>(p.ceiling));
  if (auto entries = ceiling.validate_entries(); !entries)
    co_return tl::unexpected(E::creation(entries.error().to_string()));
  // The parameters' own roles come along; they are never dropped.
  auto role_state = roles::ContextRoleState::make(id, req.creator_did, ceiling, p.roles, *config_.clock);
  if (!role_state) co_return tl::unexpected(E::creation(role_state.error().to_string()));
  context::state::ContextRouting routing = context::state::routing::Broadcast{};
  if (!broadcast) {
    auto pseudonym = require_pseudonym(req.local_pseudonym, "create_context");
    if (!pseudonym) co_return tl::unexpected(pseudonym.error());
    routing = context::state::routing::Pseudonymous{*pseudonym, {}};
  }
  auto broadcast_record = context::persistence::init_broadcast_context(id, p, req.creator_did);
  if (!broadcast_record) co_return tl::unexpected(from_creation(broadcast_record.error()));

  auto guard = co_await lock_.lock();
  // First writer wins: a live or stored context of this id is never overwritten.
  if (sup.lookup(id)) co_return tl::unexpected(E::creation("context '" + id + "' is already registered"));
  if (config_.persistence) {
    auto persistence = config_.persistence;
    auto load = [persistence, id] { return persistence->load_context(id); };
    auto loading = executor::run_blocking(sup.runtime(), std::move(load));
    auto existing = co_await std::move(loading);
    if (!existing)
      co_return tl::unexpected(E::persistence("create_context: cannot verify that '" + id +
                                              "' is new (snapshot read failed: " + existing.error().to_string() +
                                              ") — refusing fail-closed"));
    if (*existing) co_return tl::unexpected(E::creation("a stored context '" + id + "' already exists"));
  }

  // The build step; from its first change on, any failure rolls back whole.
  lifecycle_detail::CreationReceipt receipt{identity->mls, config_.event_log, config_.persistence,
                                            context::context_id_to_bytes(id), id};
  auto fail = [&](ContextError e) -> Result<ContextHandle> {
    receipt.rollback();
    return tl::unexpected(std::move(e));
  };
  const std::uint64_t now = config_.clock->now_secs();
  if (broadcast) {
    identity->mls->init_broadcast_key(receipt.id);
  } else {
    auto ext = protocol::context::group_context_extension::for_root(id, req.creator_did, p.mode, p.governance,
                                                                     p.ceiling_policy, ceiling);
    if (!ext) co_return tl::unexpected(E::crypto("building qor_context_params extension: " + ext.error().to_string()));
    if (auto made = identity->mls->create_mls_group_with_context(receipt.id, *ext); !made)
      co_return tl::unexpected(from_creation(made.error()));
    receipt.group = true;
    if (auto key = identity->mls->generate_sender_key(receipt.id); !key) co_return fail(from_creation(key.error()));
  }
  receipt.sender_key = true;
  {
    auto log = config_.event_log;
    auto creator = req.creator_did;
    auto rid = receipt.id;
    auto start = [log, rid, creator, now]() -> Result<void> {
      if (auto init = log->init_event_log(rid); !init) return tl::unexpected(ContextError::event_log(init.error().to_string()));
      if (auto created = log->append_event(rid, EventType::ContextCreated, creator, {}, now); !created)
        return tl::unexpected(ContextError::event_log(created.error().to_string()));
      return log->append_membership_change_leaf(rid, EventType::MemberJoined, creator, creator, "admin", now);
    };
    receipt.event_log = true;  // a partial log is destroyed as well
    auto starting = executor::run_blocking(sup.runtime(), std::move(start));
    if (auto started = co_await std::move(starting); !started) co_return fail(started.error());
  }

  ContextSnapshot snap;
  snap.context_id = id;
  snap.creation_timestamp_secs = now;
  snap.state = ContextState::Active;
  snap.context_params = p;
  snap.membership.add_member(req.creator_did, "admin", lifecycle_detail::tokens_of(*role_state, req.creator_did));
  snap.role_state = std::move(*role_state);
  snap.routing = std::move(routing);
  snap.access_key_store.set(id, req.creator_did,
                            protocol::crypto::access_keys::generate_access_key(id, req.creator_did));
  snap.consequence_rules = p.consequence_rules;
  snap.economic_policy = p.economic_policy;
  if (p.ttl) snap.ttl_deadline_secs = now + p.ttl->secs;
  context::state::fill_governance(snap, **engine, {}, 0, {});
  if (*broadcast_record) context::state::fill_broadcast(snap, &**broadcast_record);
  ContextHandle handle(id, p);
  // The supervisor stores the owner and the snapshot fail-closed, then spawns.
  receipt.snapshot = true;
  if (config_.rights) config_.rights->update(receipt.id, snap.role_state);
  auto creating = sup.create_context(req.creator_did, handle, std::move(snap));
  auto created = co_await std::move(creating);
  if (!created) {
    if (config_.rights) config_.rights->forget(receipt.id);
    co_return fail(created.error());
  }
  co_return std::move(*created);
}

// ---------------------------------------------------------------- invite

asio::awaitable<Result<InviteOutcome>> Lifecycle::invite_member(InviteRequest req) {
  using E = ContextError;
  auto& sup = *config_.supervisor;
  auto identity = config_.identities->find(req.inviter_did);
  if (!identity || !sup.holds_identity(req.inviter_did))
    co_return tl::unexpected(E::permission_denied("invite_member: inviter " + req.inviter_did +
                                                  " is not an identity held by this instance"));
  auto asking = sup.context_params(req.context_id);
  auto p = co_await std::move(asking);
  if (!p) co_return tl::unexpected(E::not_registered("invite_member: no live context '" + req.context_id + "'"));
  if (p->mode == params::ContextMode::Broadcast)
    co_return tl::unexpected(E::crypto("invite_member supports only Encrypted contexts; Broadcast admission uses the "
                                       "sender-key distribution flow, not an MLS Welcome"));
  if (!std::holds_alternative<params::GovernanceModel::SingleAdmin>(p->governance))
    co_return tl::unexpected(E::invalid_state("invite_member: governed-context invitations are not yet implemented; "
                                              "only SingleAdmin contexts support a unilateral invite"));
  if (!config_.resolver) co_return tl::unexpected(E::not_initialized("invite_member: key resolver not configured"));
  auto invitee_key = config_.resolver->resolve(req.invitee_did, did::SigningKeyId::Active);
  if (!invitee_key)
    co_return tl::unexpected(E::crypto("invite_member: cannot resolve #active key for invitee '" + req.invitee_did + "'"));
  auto invitee_x = seal::ed25519_pubkey_to_x25519(util::ByteView(invitee_key->data(), invitee_key->size()));
  if (!invitee_x)
    co_return tl::unexpected(E::crypto("invite_member: invitee #active key has no valid X25519 mapping: " +
                                       invitee_x.error().message()));

  // The add, inside the actor, under the inviter's right.
  auto [tx, rx] = actor::make_reply<Result<AddMemberReply>>();
  auto adding = lifecycle_detail::ask_actor<AddMemberReply>(
      sup, req.context_id, OP_ADD_MEMBER, "invite_member",
      AddMemberRequest{req.inviter_did, req.invitee_did, req.invitee_key_package, std::move(tx)}, std::move(rx));
  auto added = co_await std::move(adding);
  if (!added) co_return tl::unexpected(added.error());

  // From here the invitee is a member: a failure takes it back out.
  auto sealed = [&]() -> Result<InviteOutcome> {
    if (added->welcome.empty())
      return tl::unexpected(E::membership("invite_member: in-actor MLS add-member produced no Welcome message"));
    bundle_ns::InvitationBundle b;
    b.context_id = req.context_id;
    b.creator_did = req.inviter_did;
    b.relay_urls = req.relay_urls;
    b.welcome_message = added->welcome;
    b.key_material.context_metadata_key = protocol::crypto::sender_keys::SenderKey::generate();
    b.context_params = *p;
    protocol::context::metadata::OperationalMetadata facts;
    facts.member_count = added->member_count;
    facts.outlet_count = p->outlets.size();
    facts.creator_did = did::DID(req.inviter_did);
    b.metadata_snapshot = bundle_ns::build_metadata_snapshot(*p, std::move(facts));
    auto hash = b.signing_hash();
    if (!hash) return tl::unexpected(E::crypto("invite_member: bundle sign failed: " + hash.error().to_string()));
    // Signed in custody: the inviter's key never leaves it.
    auto signature = identity->custody->sign(identity->active_key, util::ByteView(hash->data(), hash->size()));
    if (!signature)
      return tl::unexpected(E::crypto("invite_member: bundle sign failed: " + signature.error().to_string()));
    b.signature.assign(signature->begin(), signature->end());
    auto wire = record::to_secret_msgpack(b);
    if (!wire) return tl::unexpected(E::crypto("invite_member: bundle serialize failed: " + wire.error().message));
    auto s = seal::hpke_seal_invitation(wire->view(), *invitee_x, req.context_id, req.inviter_did);
    if (!s) return tl::unexpected(E::crypto("invite_member: HPKE seal failed: " + s.error().message()));
    InviteOutcome out{SealedInvitation{req.context_id, req.inviter_did, std::move(s->enc), std::move(s->ciphertext)},
                      false};
    auto bytes = out.invitation.to_wire_bytes();
    if (!bytes) return tl::unexpected(E::crypto("invite_member: delivery serialize failed: " + bytes.error()));
    if (config_.invitations) {
      auto stored = config_.invitations->store(seal::derive_invitation_routing_id(req.invitee_did), std::move(*bytes),
                                               SEALED_INVITATION_TTL_SECS);
      if (stored)
        out.delivered = true;
      else if (stored.error().kind() != protocol::context::ContextErrorKind::Transport)
        return tl::unexpected(stored.error());
    }
    return out;
  }();
  if (sealed) co_return std::move(*sealed);
  auto compensating = compensate_add(req.context_id, req.inviter_did, req.invitee_did, sealed.error());
  (void)co_await std::move(compensating);
  co_return tl::unexpected(sealed.error());
}

asio::awaitable<Result<void>> Lifecycle::compensate_add(const std::string& context_id, const std::string& inviter,
                                                        const std::string& invitee, const ContextError& cause) {
  auto [tx, rx] = actor::make_reply<Result<void>>();
  auto removing = lifecycle_detail::ask_actor<void>(*config_.supervisor, context_id, OP_LEAVE, "invite_member",
                                                    LeaveRequest{inviter, invitee, std::move(tx)}, std::move(rx));
  auto removed = co_await std::move(removing);
  if (removed) {
    log::warn(lifecycle_detail::SUPERVISOR_TARGET,
              "invite_member: sealing failed after the add; compensating remove executed — the added member was rolled "
              "back",
              {{"context_id", context_id}, {"invitee", invitee}, {"error", cause.to_string()}});
  } else {
    log::error(lifecycle_detail::SUPERVISOR_TARGET,
               "invite_member: sealing failed after the add AND the compensating remove failed — the invitee may "
               "remain a member without ever receiving the sealed Welcome; manual removal required",
               {{"context_id", context_id},
                {"invitee", invitee},
                {"error", cause.to_string()},
                {"compensating_remove_error", removed.error().to_string()}});
  }
  co_return removed;
}

// ---------------------------------------------------------------- join

asio::awaitable<Result<ContextHandle>> Lifecycle::join_from_welcome(JoinRequest req) {
  using E = ContextError;
  auto& sup = *config_.supervisor;
  auto identity = config_.identities->find(req.joiner_did);
  if (!identity || !sup.holds_identity(req.joiner_did))
    co_return tl::unexpected(E::permission_denied("spawn-from-Welcome: joiner " + req.joiner_did +
                                                  " is not an identity held by this instance"));
  const auto& inv = req.invitation;
  if (inv.enc.size() != 32) co_return tl::unexpected(E::crypto("spawn-from-Welcome: enc must be 32 bytes"));
  auto guard = co_await lock_.lock();

  // Custody: the agreement and the public key, within a budget, nothing consumed.
  struct CustodyAnswer {
    Result<util::SecretBytes> secret = tl::unexpected(E::crypto(""));
    Result<util::Bytes> public_key = tl::unexpected(E::crypto(""));
  };
  auto custody = identity->custody;
  auto handle_key = identity->active_key;
  platform::PublicKey enc{};
  std::copy(inv.enc.begin(), inv.enc.end(), enc.begin());
  auto ask_custody = [custody, handle_key, enc] {
    CustodyAnswer a;
    auto agreed = custody->ed25519_to_x25519_agree(handle_key, enc);
    if (!agreed) {
      a.secret = tl::unexpected(
          E::crypto("spawn-from-Welcome: invitation KEM DH agreement failed: " + agreed.error().to_string()));
      return a;
    }
    a.secret = util::SecretBytes(agreed->view());
    auto pk = custody->public_key(handle_key);
    if (!pk) {
      a.public_key = tl::unexpected(
          E::crypto("spawn-from-Welcome: reading the joiner #active public key failed: " + pk.error().to_string()));
      return a;
    }
    a.public_key = util::Bytes(pk->begin(), pk->end());
    return a;
  };
  auto custody_call = executor::run_blocking(sup.runtime(), std::move(ask_custody));
  auto timed_custody = actor::within_budget(*config_.time, CUSTODY_BUDGET, std::move(custody_call));
  auto custody_answer = co_await std::move(timed_custody);
  if (!custody_answer)
    co_return tl::unexpected(E::transport_timeout("spawn-from-Welcome: custody key operations exceeded 30s — refusing "
                                                  "to hold the global bootstrap lock (nothing consumed)"));
  if (!custody_answer->secret) co_return tl::unexpected(custody_answer->secret.error());
  if (!custody_answer->public_key) co_return tl::unexpected(custody_answer->public_key.error());
  if (custody_answer->public_key->size() != 32)
    co_return tl::unexpected(E::crypto("spawn-from-Welcome: joiner #active public key is not 32 bytes"));
  auto joiner_x = seal::ed25519_pubkey_to_x25519(*custody_answer->public_key);
  if (!joiner_x)
    co_return tl::unexpected(
        E::crypto("spawn-from-Welcome: joiner #active key has no valid X25519 mapping: " + joiner_x.error().message()));
  auto opened = seal::hpke_open_invitation_with_external_dh(inv.ciphertext, custody_answer->secret->view(), *joiner_x,
                                                            inv.enc, inv.context_id, inv.creator_did);
  if (!opened) co_return tl::unexpected(E::crypto("spawn-from-Welcome: invitation open failed: " + opened.error().message()));
  const util::SecretBytes plaintext = util::SecretBytes::take(*opened);
  auto b = bundle_ns::InvitationBundle::from_wire_bytes(plaintext.view());
  if (!b) co_return tl::unexpected(E::crypto("spawn-from-Welcome: invitation bundle decode failed: " + b.error().to_string()));
  if (!config_.resolver)
    co_return tl::unexpected(
        E::not_initialized("spawn-from-Welcome: key resolver not configured — cannot verify the invitation signature"));
  // The creator's claim stands only with a signature under its resolved key.
  auto creator_key = config_.resolver->resolve(b->creator_did, did::SigningKeyId::Active);
  if (!creator_key)
    co_return tl::unexpected(E::crypto("spawn-from-Welcome: cannot resolve #active key for creator '" + b->creator_did + "'"));
  if (auto v = b->verify(util::ByteView(creator_key->data(), creator_key->size())); !v)
    co_return tl::unexpected(E::crypto("spawn-from-Welcome: invitation signature invalid: " + v.error().to_string()));
  if (auto v = b->verify_structural_consistency(); !v)
    co_return tl::unexpected(
        E::crypto("spawn-from-Welcome: invitation metadata inconsistent with signed params: " + v.error().to_string()));
  if (b->context_id != inv.context_id || b->creator_did != inv.creator_did)
    co_return tl::unexpected(E::crypto("spawn-from-Welcome: invitation binding hints disagree with the signed bundle"));
  const std::string id = b->context_id;
  const std::string creator = b->creator_did;
  const params::ContextParams p = b->context_params;
  if (!lifecycle_detail::is_lower_hex_id(id))
    co_return tl::unexpected(E::crypto("spawn-from-Welcome: invitation context id is not 64 lower-case hex digits"));
  if (sup.lookup(id))
    co_return tl::unexpected(E::creation("spawn-from-Welcome refused: a context actor is already registered for '" + id +
                                         "' (first-writer-wins) — rejecting before consuming the single-use KeyPackage"));
  if (p.mode != params::ContextMode::Encrypted)
    co_return tl::unexpected(E::creation("spawn-from-Welcome: only encrypted contexts are joined from a Welcome"));
  auto pseudonym = require_pseudonym(req.local_pseudonym, "spawn-from-Welcome");
  if (!pseudonym) co_return tl::unexpected(pseudonym.error());
  if (auto v = check_protocol_version(p); !v) co_return tl::unexpected(E::creation(v.error().to_string()));
  if (auto g = context::state::validate_governance_model(p.governance); !g)
    co_return tl::unexpected(E::creation(g.error().to_string()));
  const auto ceiling = roles::CapabilityCeiling::make(std::span<const roles::Capability>(p.ceiling));
  if (auto entries = ceiling.validate_entries(); !entries)
    co_return tl::unexpected(E::creation(entries.error().to_string()));
  auto engine = context::state::create_governance_engine(
      p.governance, did::DID(creator), [](const did::DID&, did::SigningKeyId) { return std::optional<did::PublicKey>{}; });
  if (!engine) co_return tl::unexpected(E::creation(engine.error().to_string()));
  if (config_.persistence) {
    auto persistence = config_.persistence;
    auto load = [persistence, id] { return persistence->load_context(id); };
    auto loading = executor::run_blocking(sup.runtime(), std::move(load));
    auto existing = co_await std::move(loading);
    if (!existing)
      co_return tl::unexpected(E::persistence(
          "spawn-from-Welcome: cannot verify durable first-writer-wins for '" + id + "' (snapshot existence read failed: " +
          existing.error().to_string() + ") — refusing fail-closed before consuming the single-use KeyPackage"));
    if (*existing)
      co_return tl::unexpected(E::creation(
          "spawn-from-Welcome refused: a durable snapshot already exists for '" + id +
          "' (first-writer-wins) — an existing context must be recovered via restore/reconnect, not re-joined; "
          "rejecting before consuming the single-use KeyPackage"));
  }

  // The join body: consumes the key package, installs the group, stores and
  // spawns; any failure after the install takes the group (and a written
  // snapshot) away again.
  const ContextId id_bytes = context::context_id_to_bytes(id);
  auto kps = identity->key_packages;
  if (!kps) co_return tl::unexpected(E::not_initialized("spawn-from-Welcome: no key-package source for " + req.joiner_did));
  auto joiner = req.joiner_did;
  auto rid = req.reservation_id;
  auto welcome = b->welcome_message;
  using Joined = std::shared_ptr<Result<qor::mls::group::QorMlsGroup>>;
  auto confirm = [](std::shared_ptr<KeyPackageSource> kps, executor::Runtime* rt, std::string joiner, std::string rid,
                    util::Bytes welcome) -> asio::awaitable<Joined> {
    auto confirming = kps->confirm_async(*rt, std::move(joiner), std::move(rid), std::move(welcome));
    auto confirmed = co_await std::move(confirming);
    co_return std::make_shared<Result<qor::mls::group::QorMlsGroup>>(std::move(confirmed));
  };
  auto confirming = confirm(kps, &sup.runtime(), joiner, rid, welcome);
  auto timed_confirm = actor::within_budget<Joined>(*config_.time, JOIN_BUDGET, std::move(confirming));
  auto confirmed_slot = co_await std::move(timed_confirm);
  if (!confirmed_slot)
    co_return tl::unexpected(E::transport_timeout("spawn-from-Welcome exceeded 30s budget for context " + id));
  auto& confirmed = *confirmed_slot;
  if (!*confirmed) co_return tl::unexpected(confirmed->error());
  auto facts = crypto::mls::provider::read_group_facts(**confirmed);
  if (!facts)
    co_return tl::unexpected(E::crypto("spawn-from-Welcome: failed to read the joined group's MLS epoch: " +
                                       facts.error().to_string()));
  auto& tree = facts->member_dids;
  if (std::find(tree.begin(), tree.end(), creator) == tree.end() ||
      std::find(tree.begin(), tree.end(), req.joiner_did) == tree.end())
    co_return tl::unexpected(E::crypto("spawn-from-Welcome: the joined group's tree does not hold both the inviter "
                                       "and the joiner"));
  if (auto installed = identity->mls->install_joined_group(id_bytes, std::move(**confirmed)); !installed)
    co_return tl::unexpected(installed.error());
  bool stored = false;
  auto undo = [&](ContextError e) -> Result<ContextHandle> {
    identity->mls->destroy_mls_group(id_bytes);
    identity->mls->destroy_sender_key(id_bytes);
    if (stored && config_.persistence) (void)config_.persistence->delete_context(id);
    if (config_.event_log) (void)config_.event_log->destroy_event_log(id_bytes);
    return tl::unexpected(std::move(e));
  };
  if (auto bound = verify_context_binding(*identity->mls, id_bytes, id, creator, p, "spawn-from-Welcome"); !bound)
    co_return undo(E::crypto(bound.error()));
  if (auto key = identity->mls->generate_sender_key(id_bytes); !key) co_return undo(from_creation(key.error()));
  // The members learn the joiner's sender key, sealed to the wrapping keys
  // their leaves carry; it goes out once the actor runs.
  if (auto adopted = identity->mls->adopt_member_wrapping_keys(id_bytes); !adopted)
    co_return undo(adopted.error());
  for (const auto& member : facts->member_dids) {
    if (member == req.joiner_did) continue;
    if (auto sent = identity->mls->distribute_sender_key(id_bytes, member); !sent)
      log::warn(lifecycle_detail::TARGET, "distributing the joiner's sender key failed",
                {{"context_id", id}, {"member", member}, {"error", sent.error().to_string()}});
  }

  // The joiner's state, its member list read from the Welcome's tree: the
  // inviter keeps "admin", everyone else is a "member" (roles beyond that
  // arrive with the context's later events).
  auto role_state = roles::ContextRoleState::make(id, creator, ceiling, p.roles, *config_.clock);
  if (!role_state) co_return undo(E::creation(role_state.error().to_string()));
  ContextSnapshot snap;
  snap.context_id = id;
  snap.creation_timestamp_secs = config_.clock->now_secs();
  snap.state = ContextState::Active;
  snap.context_params = p;
  snap.membership.add_member(creator, "admin", lifecycle_detail::tokens_of(*role_state, creator));
  for (const auto& member : tree) {
    if (member == creator) continue;
    role_state->members.insert(member);
    auto tokens = role_state->system_assign_role(member, "member", *config_.clock);
    if (!tokens) co_return undo(E::membership(tokens.error().to_string()));
    snap.membership.add_member(member, "member", std::move(*tokens));
  }
  snap.role_state = std::move(*role_state);
  snap.routing = context::state::routing::Pseudonymous{*pseudonym, {}};
  // The keys every member derives in this epoch, the inviter included.
  if (auto keyed = derive_member_access_keys(*identity->mls, id_bytes, id, snap.membership, snap.access_key_store);
      !keyed)
    co_return undo(keyed.error());
  snap.consequence_rules = p.consequence_rules;
  snap.economic_policy = p.economic_policy;
  snap.mls_epoch = facts->epoch;
  context::state::fill_governance(snap, **engine, {}, 0, {});
  // A joiner that could not reload its group after a restart could never
  // send again: refuse before storing anything.
  if (auto probe = identity->mls->export_crypto_state(id_bytes); !probe || probe->empty())
    co_return undo(E::persistence("spawn-from-Welcome: the joined group for '" + id +
                                  "' produces no durable MLS crypto export — refusing before persisting"));
  if (config_.event_log) {
    auto log = config_.event_log;
    auto me = req.joiner_did;
    auto at = snap.creation_timestamp_secs;
    auto start = [log, id_bytes, me, at]() -> Result<void> {
      if (auto init = log->init_event_log(id_bytes); !init)
        return tl::unexpected(ContextError::event_log(init.error().to_string()));
      return log->append_membership_change_leaf(id_bytes, EventType::MemberJoined, me, me, "member", at);
    };
    auto starting = executor::run_blocking(sup.runtime(), std::move(start));
    if (auto started = co_await std::move(starting); !started) co_return undo(started.error());
  }
  ContextHandle handle(id, p);
  stored = true;
  if (config_.rights) config_.rights->update(id_bytes, snap.role_state);
  auto creating = sup.create_context(req.joiner_did, handle, std::move(snap));
  auto created = co_await std::move(creating);
  if (!created) {
    if (config_.rights) config_.rights->forget(id_bytes);
    co_return undo(created.error());
  }
  // Best-effort: what cannot go out now stays queued for the next delivery.
  auto [tx, rx] = actor::make_reply<Result<DeliveryReport>>();
  auto delivering = lifecycle_detail::ask_actor<DeliveryReport>(sup, id, OP_DELIVER_PENDING, "spawn-from-Welcome",
                                                                DeliverPendingRequest{std::move(tx)}, std::move(rx));
  (void)co_await std::move(delivering);
  co_return std::move(*created);
}

// ---------------------------------------------------------------- leave

asio::awaitable<Result<void>> Lifecycle::leave_context(std::string context_id, std::string caller_did,
                                                       std::string member_did) {
  if (!config_.supervisor->holds_identity(caller_did))
    co_return tl::unexpected(ContextError::permission_denied("leave_context: caller " + caller_did +
                                                             " is not an identity held by this instance"));
  auto [tx, rx] = actor::make_reply<Result<void>>();
  auto leaving = lifecycle_detail::ask_actor<void>(*config_.supervisor, context_id, OP_LEAVE, "leave_context",
                                                   LeaveRequest{caller_did, member_did, std::move(tx)}, std::move(rx));
  co_return co_await std::move(leaving);
}

// ---------------------------------------------------------------- restore

asio::awaitable<Result<Lifecycle::RestoreReport>> Lifecycle::restore_all() {
  RestoreReport report;
  if (!config_.persistence) co_return report;
  auto persistence = config_.persistence;
  auto list = [persistence] { return persistence->list_persisted_contexts(); };
  auto listing = executor::run_blocking(config_.supervisor->runtime(), std::move(list));
  auto ids = co_await std::move(listing);
  if (!ids)
    co_return tl::unexpected(ContextError::persistence("restore: cannot list stored contexts: " + ids.error().to_string()));
  for (const auto& id : *ids) {
    if (config_.supervisor->lookup(id)) continue;
    auto restoring = config_.supervisor->restore_context(id);
    auto restored = co_await std::move(restoring);
    if (restored)
      report.restored.push_back(id);
    else
      report.failed.emplace_back(id, restored.error());
  }
  co_return report;
}

}  // namespace qor::runtime::lifecycle
