#pragma once
// Members of one context over the in-process hub or the project's relay on
// loopback, shared by the messaging and reconnection tests.
//
// Members of one context, each an identity with its own MLS provider,
// messaging family, supervisor and store, joined directly through their
// providers (create group, add member -> Welcome, install the joined group,
// hand every sender key over) and spawned with the supervisor's import.
// Messages travel through a local hub; `pump` hands what each member
// received to its actor. A member can go down (its supervisor writes its
// snapshot and stops) and come back from its store with a fresh provider.
#include "runtime/messaging/messaging.h"

#include "runtime/actor/composite.h"
#include "runtime/crypto/hpke_backend.h"
#include "runtime/crypto/mls/context_key.h"
#include "runtime/crypto/mls/crypto_snapshot.h"
#include "runtime/crypto/mls/production_backend.h"
#include "runtime/crypto/mls/storage_adapter.h"
#include "runtime/executor/asio.h"
#include "runtime/supervisor/supervisor.h"

#include "clock/clock.h"
#include "mls/credential/memory_keys.h"
#include "platform/in_memory_storage.h"
#include "runtime/store/context_persistence.h"
#include "runtime/store/repository.h"
#include "primitives/primitives.h"
#include "protocol/context/context_id.h"
#include "protocol/crypto/access_keys.h"
#include "protocol/roles/ceiling.h"
#include "protocol/roles/state.h"

#include "protocol/envelope/outer.h"
#include "transport/blob_store/in_memory.h"
#include "transport/client/adapter.h"
#include "transport/manager/provider.h"
#include "transport/server/server.h"
#include "support/loopback_relay.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qor::runtime::messaging::testing {

namespace asio = boost::asio;
namespace mlsp = crypto::mls::provider;
using crypto::mls::ContextId;

// Every member's DID key, held in memory: the MLS layer binds leaves with
// it, the receive road resolves senders through it.
inline const std::shared_ptr<qor::mls::credential::InMemoryMemberKeys>& keys() {
  static const auto k = std::make_shared<qor::mls::credential::InMemoryMemberKeys>();
  return k;
}

inline KeyResolver key_resolver() {
  return [](std::string_view did, did::SigningKeyId id) -> std::optional<did::PublicKey> {
    auto k = keys()->resolve(did, id);
    if (!k) return std::nullopt;
    return *k;
  };
}

struct AllowAll final : mlsp::MembershipAuthoriser {
  tl::expected<void, std::string> authorise(const ContextId&, const qor::mls::group::MembershipChange&) const override {
    return {};
  }
};

// What a member's application received, in arrival order.
struct RecordingSink final : DeliverySink {
  struct Item {
    std::string sender;
    std::string text;
  };
  void deliver(std::string_view, std::string_view sender, util::Bytes payload) override {
    std::lock_guard lk(mu);
    items.push_back({std::string(sender), std::string(payload.begin(), payload.end())});
  }
  std::vector<Item> take() {
    std::lock_guard lk(mu);
    return std::exchange(items, {});
  }
  std::mutex mu;
  std::vector<Item> items;
};

// The texts a sink took from one sender, in the order it took them.
inline std::vector<std::string> sink_texts_from(const std::vector<RecordingSink::Item>& items,
                                                const std::string& sender) {
  std::vector<std::string> out;
  for (const auto& i : items)
    if (i.sender == sender) out.push_back(i.text);
  return out;
}

// A transport in front of another whose calls can be made to fail, to
// accept and then report failure, or to never answer.
struct ScriptedTransport final : ContextTransportProvider {
  // Refuse: the relay's own refusal (the message never left).
  enum class Mode { Pass, Fail, Refuse, AcceptThenFail, Hang };
  explicit ScriptedTransport(std::shared_ptr<ContextTransportProvider> inner) : inner(std::move(inner)) {}
  bool is_connected() const override { return true; }
  asio::awaitable<tl::expected<void, ContextCreationError>> publish_context(const RoutingId&) override {
    co_return tl::expected<void, ContextCreationError>{};
  }
  asio::awaitable<tl::expected<void, ContextCreationError>> delete_published(const RoutingId&) override {
    co_return tl::expected<void, ContextCreationError>{};
  }
  asio::awaitable<Result<void>> send_message(const RoutingId& rid, util::ByteView payload) override {
    Mode m;
    {
      std::lock_guard lk(mu);
      ++calls;
      m = script.empty() ? fallback : script.front();
      if (!script.empty()) script.erase(script.begin());
    }
    if (m == Mode::Fail) co_return tl::unexpected(ContextError::transport("relay refused the blob"));
    if (m == Mode::Refuse)
      co_return tl::unexpected(ContextError::transport("send failed: relay error rate_limited: too many blobs"));
    if (m == Mode::Hang) {
      auto ex = co_await asio::this_coro::executor;
      asio::steady_timer forever(ex, std::chrono::hours(24));
      auto waiting = forever.async_wait(asio::use_awaitable);
      co_await std::move(waiting);
      co_return Result<void>{};
    }
    auto aw = inner->send_message(rid, payload);
    auto r = co_await std::move(aw);
    if (m == Mode::AcceptThenFail) co_return tl::unexpected(ContextError::transport("connection lost after write"));
    co_return r;
  }
  void set(std::vector<Mode> s, Mode f = Mode::Pass) {
    std::lock_guard lk(mu);
    script = std::move(s);
    fallback = f;
  }
  std::shared_ptr<ContextTransportProvider> inner;
  std::mutex mu;
  std::vector<Mode> script;
  Mode fallback = Mode::Pass;
  std::atomic<int> calls = 0;
};

// Stands in for the lifecycle: takes a removed member out of the context
// state (membership, roles, access keys, pseudonym registry).
struct RemoveMember {
  std::string did;
  actor::Reply<void> reply;
};
struct TestLifecycle final : actor::FamilyHandlers {
  asio::awaitable<actor::HandlerOutcome> lifecycle(PerContextState& s, const ActorDeps&,
                                                   actor::lifecycle::Forwarded c) override {
    auto* p = std::any_cast<std::shared_ptr<RemoveMember>>(&c.payload);
    if (c.operation != "remove_member" || !p) co_return actor::HandlerOutcome{};
    auto& r = **p;
    s.data.membership.remove_member(r.did);
    s.data.role_state.remove_member(r.did);
    s.data.access_key_store.remove(s.context_id, r.did);
    if (auto* routing = std::get_if<context::state::routing::Pseudonymous>(&s.data.routing))
      routing->pseudonym_registry.erase(r.did);
    r.reply.send(Result<void>{});
    co_return actor::HandlerOutcome{std::nullopt, true};
  }
};

// The member's MLS state, written with each snapshot of its contexts.
struct ProviderExporter final : context::persistence::MlsStateExporter {
  explicit ProviderExporter(std::shared_ptr<mlsp::MlsCryptoProvider> p) : provider(std::move(p)) {}
  tl::expected<util::SecretBytes, ContextError> export_crypto_state(const std::array<std::uint8_t, 32>& id) override {
    return provider->export_crypto_state(id);
  }
  std::shared_ptr<mlsp::MlsCryptoProvider> provider;
};

struct Node {
  std::string did;
  util::SecretBytes seed;
  std::shared_ptr<crypto::mls::production_backend::ProductionMlsBackend> backend;
  std::shared_ptr<mlsp::MlsCryptoProvider> provider;
  std::shared_ptr<LocalTransportProvider> local;
  std::shared_ptr<ScriptedTransport> transport;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<MessagingHandlers> handlers;
  std::shared_ptr<supervisor::Supervisor> sup;
  RoutingId pseudonym{};
  std::shared_ptr<transport::TransportAdapter> adapter;  // through a relay
  std::vector<std::unique_ptr<transport::TransportEventStream>> streams;
  std::shared_ptr<store::ContextPersistence> persistence = std::make_shared<store::ProtocolRepositoryContextBridge>(
      std::make_shared<store::ProtocolRepository>(std::make_shared<platform::InMemoryStorage>()));
  bool down = false;
};

// A relay on loopback for the length of a test.
using TestRelay = qor::testing::LoopbackRelay;

class Group;
// Changes what one member's snapshot holds before its actor starts.
using Adjust = std::function<void(Group&, const Node&, context::state::ContextSnapshot&)>;
// The lifecycle family a member's actor is given (default: TestLifecycle).
using LifecycleFor = std::function<std::shared_ptr<actor::FamilyHandlers>(Node&)>;

class Group {
 public:
  // Through the relay at `relay_url` when one is given, else the local hub.
  explicit Group(std::size_t members, Adjust adjust = {}, std::string relay_url = {}, LifecycleFor lifecycle = {})
      : adjust_(std::move(adjust)),
        lifecycle_for_(std::move(lifecycle)),
        relay_url_(std::move(relay_url)),
        hub_(std::make_shared<LocalHub>()) {
    cid_.fill(0x51);
    context_id = crypto::mls::context_key(cid_);
    static const char* names[] = {"alice", "bob", "carol", "dave"};
    for (std::size_t i = 0; i < members; ++i) nodes.push_back(make_node(names[i]));
    form_group();
    for (auto& n : nodes) spawn(*n);
  }
  ~Group() {
    for (auto& n : nodes) {
      auto sup = n->sup;
      if (!sup) continue;
      run([](std::shared_ptr<supervisor::Supervisor> s) -> asio::awaitable<int> {
        auto stopping = s->shutdown();
        co_await std::move(stopping);
        co_return 0;
      }(sup));
    }
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return std::move(*executor::block_on(*rt, std::move(task)));
  }

  // Sends one messaging command and waits for its reply.
  template <class T>
  Result<T> ask(Node& n, actor::MessagingCommand c, actor::ReplyReceiver<Result<T>>& rx) {
    auto routed = run(n.sup->dispatch(context_id, actor::ContextCommand{std::move(c)}, "test"));
    if (!routed) return tl::unexpected(routed.error());
    // Bounded: an actor that stalls (a lost wake-up) fails the test; the
    // time is then moved on by one budget so that the rest can end, and
    // after a minute the wait gives up.
    const auto start = std::chrono::steady_clock::now();
    bool nudged = false;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
      if (auto r = rx.try_receive()) return std::move(*r);
      if (!nudged && std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) {
        ADD_FAILURE() << "a messaging command stalled until the time moved";
        time->advance(actor::HANDLER_BUDGET);
        nudged = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return tl::unexpected(ContextError::invalid_state("no reply within a minute"));
  }

  Result<SendOutcome> send(Node& n, const std::string& text) {
    command::SendMessage c;
    c.request.sender_did = n.did;
    c.request.payload.assign(text.begin(), text.end());
    c.request.signing_key = n.seed;
    auto [tx, rx] = actor::make_reply<Result<SendOutcome>>();
    c.reply = std::move(tx);
    return ask<SendOutcome>(n, make_command(context_id, std::move(c)), rx);
  }

  Result<void> announce(Node& n) {
    command::SendPseudonymAnnouncement c;
    c.member_did = n.did;
    c.signing_key = n.seed;
    auto [tx, rx] = actor::make_reply<Result<void>>();
    c.reply = std::move(tx);
    return ask<void>(n, make_command(context_id, std::move(c)), rx);
  }

  Result<DeliverOutcome> deliver(Node& n, util::Bytes blob) {
    command::DeliverIncoming c;
    c.blob = std::move(blob);
    auto [tx, rx] = actor::make_reply<Result<DeliverOutcome>>();
    c.reply = std::move(tx);
    return ask<DeliverOutcome>(n, make_command(context_id, std::move(c)), rx);
  }

  template <class C, class T>
  Result<T> command(Node& n, C c, actor::ReplyReceiver<Result<T>>& rx) {
    return ask<T>(n, make_command(context_id, std::move(c)), rx);
  }

  Result<std::vector<protocol::context::ContextEvent>> drain_events(Node& n) {
    command::DrainEvents c;
    auto [tx, rx] = actor::make_reply<Result<std::vector<protocol::context::ContextEvent>>>();
    c.reply = std::move(tx);
    return ask<std::vector<protocol::context::ContextEvent>>(n, make_command(context_id, std::move(c)), rx);
  }

  Result<void> heartbeat(Node& n) {
    command::SendHeartbeat c;
    c.member_did = n.did;
    c.signing_key = n.seed;
    auto [tx, rx] = actor::make_reply<Result<void>>();
    c.reply = std::move(tx);
    return ask<void>(n, make_command(context_id, std::move(c)), rx);
  }

  Result<std::uint64_t> release(Node& n) {
    command::ReleaseHeld c;
    auto [tx, rx] = actor::make_reply<Result<std::uint64_t>>();
    c.reply = std::move(tx);
    return ask<std::uint64_t>(n, make_command(context_id, std::move(c)), rx);
  }

  Result<void> remove_member(Node& at, const std::string& did) {
    auto [tx, rx] = actor::make_reply<Result<void>>();
    auto p = std::make_shared<RemoveMember>(RemoveMember{did, std::move(tx)});
    actor::lifecycle::Forwarded f;
    f.operation = "remove_member";
    f.context_id = context_id;
    f.payload = p;
    actor::ContextCommand c = actor::LifecycleCommand{std::move(f)};
    auto routed = run(at.sup->dispatch(context_id, std::move(c), "test"));
    if (!routed) return tl::unexpected(routed.error());
    auto r = rx.receive_blocking();
    if (!r) return tl::unexpected(ContextError::invalid_state("reply dropped"));
    return *r;
  }

  // Wraps MLS bytes (a commit) as a relay would carry them.
  static util::Bytes as_blob(const util::Bytes& mls) {
    auto env = protocol::envelope::outer::create_outer_envelope(util::Bytes(32, 0), std::nullopt, 60, mls);
    return *env->to_bytes();
  }

  // The member's queued sender-key distributions, sealed for the context.
  std::vector<std::pair<std::string, util::Bytes>> sealed_key_messages(Node& from) {
    std::vector<std::pair<std::string, util::Bytes>> out;
    auto queued = from.provider->drain_pending_sender_key_messages(cid_);
    EXPECT_TRUE(queued);
    if (!queued) return out;
    for (auto& [recipient, bytes] : *queued) {
      auto sealed = from.provider->mls_encrypt_management(cid_, bytes, util::Bytes(32, 0), 300);
      EXPECT_TRUE(sealed);
      if (sealed) out.emplace_back(recipient, std::move(*sealed));
    }
    return out;
  }

  Node* node(const std::string& did) {
    for (auto& n : nodes)
      if (n->did == did) return n.get();
    return nullptr;
  }

  // Everyone announces; every announcement is delivered.
  void announce_all() {
    for (auto& n : nodes) ASSERT_TRUE(announce(*n)) << n->did;
    auto errors = relay_url_.empty() ? pump() : pump_relay(nodes.size());  // own echo included
    for (const auto& e : errors) ADD_FAILURE() << e;
  }

  // Each sender's blobs permuted within blocks of five (the MLS ratchet keeps
  // the keys of five skipped generations) and the senders interleaved at random.
  static std::vector<LocalHub::Received> shuffled(std::vector<LocalHub::Received> inbox, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::map<std::uint64_t, std::vector<LocalHub::Received>> by_sender;
    for (auto& item : inbox) by_sender[item.from].push_back(std::move(item));
    std::vector<std::pair<std::vector<LocalHub::Received>, std::size_t>> queues;
    for (auto& [_, items] : by_sender) {
      for (std::size_t at = 0; at < items.size(); at += 5)
        std::shuffle(items.begin() + at, items.begin() + std::min(at + 5, items.size()), rng);
      queues.emplace_back(std::move(items), 0);
    }
    std::vector<LocalHub::Received> out;
    for (;;) {
      std::vector<std::size_t> open;
      for (std::size_t i = 0; i < queues.size(); ++i)
        if (queues[i].second < queues[i].first.size()) open.push_back(i);
      if (open.empty()) return out;
      auto& [items, next] = queues[open[rng() % open.size()]];
      out.push_back(std::move(items[next++]));
    }
  }

  // Through the relay: hands every member what its subscriptions bring
  // until each has taken `expected` envelopes (its own echoes included) or
  // two minutes passed; the delivery errors seen, and a note for a member
  // that got fewer.
  std::vector<std::string> pump_relay(std::size_t expected) {
    return pump_relay(std::vector<std::size_t>(nodes.size(), expected));
  }
  // The same with what each member is to take (a member that is down takes nothing).
  std::vector<std::string> pump_relay(std::vector<std::size_t> expected_each) {
    std::vector<std::string> errors;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::vector<std::size_t> taken(nodes.size(), 0);
    auto done = [&] {
      for (std::size_t i = 0; i < nodes.size(); ++i)
        if (!nodes[i]->down && taken[i] < expected_each[i]) return false;
      return true;
    };
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      for (std::size_t i = 0; i < nodes.size(); ++i)
        for (auto& stream : nodes[i]->streams)
          for (;;) {
            auto e = stream->next(std::chrono::milliseconds(20));
            if (!e) break;
            auto* env = std::get_if<transport::TransportEvent::Envelope>(&e->value);
            if (!env) continue;
            ++taken[i];
            auto bytes = env->envelope.to_bytes();
            if (!bytes) continue;
            auto r = deliver(*nodes[i], std::move(*bytes));
            if (!r) errors.push_back(nodes[i]->did + ": " + r.error().to_string());
          }
    }
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (!nodes[i]->down && taken[i] < expected_each[i])
        errors.push_back(nodes[i]->did + ": took " + std::to_string(taken[i]) + " of " +
                         std::to_string(expected_each[i]));
    return errors;
  }

  // Hands every queued blob to its member's actor (shuffled when a seed is
  // given); the delivery errors seen.
  std::vector<std::string> pump(std::optional<std::uint32_t> shuffle_seed = std::nullopt) {
    std::vector<std::string> errors;
    for (auto& n : nodes) {
      if (n->down) continue;  // its inbox waits for it, as a relay would
      auto inbox = hub_->take(n->local->endpoint());
      if (shuffle_seed) inbox = shuffled(std::move(inbox), *shuffle_seed);
      for (auto& item : inbox) {
        auto r = deliver(*n, std::move(item.blob));
        if (!r) errors.push_back(n->did + ": " + r.error().to_string());
      }
    }
    return errors;
  }

  template <class Pred>
  static void wait_until(Pred p) {
    for (int i = 0; i < 20'000 && !p(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(p());
  }

  // The snapshot the member's actor holds (through a flush-free query).
  std::optional<std::uint64_t> member_count(Node& n) {
    auto [tx, rx] = actor::make_reply<Result<std::optional<std::uint64_t>>>();
    actor::ContextCommand c = actor::QueriesCommand{actor::queries::MemberCount{std::move(tx)}};
    auto routed = run(n.sup->dispatch(context_id, std::move(c), "test"));
    if (!routed) return std::nullopt;
    auto r = rx.receive_blocking();
    return r && *r ? **r : std::nullopt;
  }

  std::unique_ptr<executor::Runtime> rt = std::move(*executor::Runtime::create({.workers = 2, .blocking_threads = 2}));
  std::shared_ptr<actor::ManualTime> time = std::make_shared<actor::ManualTime>();
  std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(1'700'000'000'000);
  std::string context_id;
  ContextId cid_{};
  std::vector<std::unique_ptr<Node>> nodes;
  Adjust adjust_;
  LifecycleFor lifecycle_for_;

 private:
  std::unique_ptr<Node> make_node(const std::string& name) {
    auto n = std::make_unique<Node>();
    auto kp = primitives::ed25519_generate();
    std::array<std::uint8_t, 32> pk{};
    std::copy(kp.public_key.begin(), kp.public_key.end(), pk.begin());
    n->did = did::did_from_ed25519_public_key(pk).as_str();
    n->seed = util::SecretBytes(kp.secret.view().subspan(0, 32));
    keys()->add(n->did, did::SigningKeyId::Active, n->seed.view());
    make_provider(*n);
    n->local = std::make_shared<LocalTransportProvider>(hub_);
    connect(*n);
    primitives::random_fill(n->pseudonym);
    (void)name;
    return n;
  }

  void make_provider(Node& n) {
    qor::mls::group::MemberKeys mk{keys(), keys()};
    n.backend = std::make_shared<crypto::mls::production_backend::ProductionMlsBackend>(clock, mk);
    n.backend->set_consumed_init_key_store(std::make_shared<crypto::mls::storage_adapter::SpawnBlockingStorageAdapter>(
        std::make_shared<platform::InMemoryStorage>()));
    n.provider = mlsp::MlsCryptoProvider::with_backends(
        n.did, n.backend, std::make_shared<crypto::hpke_backend::ProductionHpkeBackend>(), clock, mk);
    n.provider->set_membership_authoriser(std::make_shared<AllowAll>());
  }

  // The member's transport: the hub, or a connection of its own to the relay.
  void connect(Node& n_) {
    auto* n = &n_;
    if (relay_url_.empty()) {
      n->transport = std::make_shared<ScriptedTransport>(n->local);
    } else {
      transport::native::ClientOptions o;
      o.connect_timeout = std::chrono::seconds(10);
      o.request_timeout = std::chrono::seconds(10);
      auto a = transport::native::NativeRelayAdapter::connect_sourced(relay_url_, transport::relay::RelayUrlSource::Explicit,
                                                                      std::nullopt, o);
      EXPECT_TRUE(a) << (a ? "" : a.error().to_string());
      if (a) n->adapter = std::shared_ptr<transport::TransportAdapter>(std::move(*a));
      auto relay = std::make_shared<transport::RelayTransportProvider>(n->adapter);
      n->transport = std::make_shared<ScriptedTransport>(std::make_shared<RelayContextTransportProvider>(relay, *rt));
    }
  }

  void form_group() {
    auto& owner = *nodes[0];
    ASSERT_TRUE(owner.provider->create_mls_group(cid_));
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      auto& joiner = *nodes[i];
      auto cred = joiner.provider->make_credential();
      ASSERT_TRUE(cred);
      auto kp = joiner.backend->generate_key_package(*cred, joiner.provider->wrapping_public_key());
      ASSERT_TRUE(kp);
      auto added = owner.provider->add_member(cid_, joiner.did, util::ByteView(kp->key_package));
      ASSERT_TRUE(added) << added.error().to_string();
      // Members already in take the commit.
      auto commit = protocol::envelope::outer::create_outer_envelope(util::Bytes(32, 0), std::nullopt, 60, added->commit);
      for (std::size_t j = 1; j < i; ++j) ASSERT_TRUE(nodes[j]->provider->open(cid_, context_id, *commit->to_bytes()));
      auto group = joiner.backend->join_from_welcome(added->welcome, std::move(kp->signer_state), kp->key_package);
      ASSERT_TRUE(group) << group.error().text();
      ASSERT_TRUE(joiner.provider->install_joined_group(cid_, std::move(*group)));
    }
    // A joiner learns only its own wrapping key from the Welcome; the others'
    // reach it here, as they would through the key-request exchange.
    for (auto& n : nodes) teach_wrapping_keys(*n);
    for (auto& from : nodes)
      for (auto& to : nodes)
        if (from != to) hand_sender_key(*from, *to);
  }

  void teach_wrapping_keys(Node& n) {
    auto exported = n.provider->export_crypto_state(cid_);
    ASSERT_TRUE(exported);
    auto snap = crypto::mls::snapshot::decode(exported->view());
    ASSERT_TRUE(snap) << snap.error();
    snap->member_wrapping_keys.clear();
    for (auto& other : nodes)
      if (other.get() != &n) snap->member_wrapping_keys.emplace_back(other->did, other->provider->wrapping_public_key());
    auto bytes = crypto::mls::snapshot::encode(*snap);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(n.provider->restore_crypto_state(cid_, bytes->view()));
  }

  void hand_sender_key(Node& from, Node& to) {
    ASSERT_TRUE(from.provider->distribute_sender_key(cid_, to.did));
    auto queued = from.provider->drain_pending_sender_key_messages(cid_);
    ASSERT_TRUE(queued);
    ASSERT_EQ(queued->size(), 1u);
    for (auto& [recipient, bytes] : *queued) {
      ASSERT_EQ(recipient, to.did);
      auto sealed = from.provider->mls_encrypt_management(cid_, bytes, util::Bytes(32, 0), 300);
      ASSERT_TRUE(sealed);
      auto opened = to.provider->open(cid_, context_id, *sealed);
      ASSERT_TRUE(opened) << opened.error().to_string();
      auto* m = std::get_if<mlsp::Management>(&*opened);
      ASSERT_NE(m, nullptr);
      ASSERT_TRUE(to.provider->process_incoming_sender_key(cid_, m->sender_did, m->payload));
    }
  }

 public:
  context::state::ContextSnapshot snapshot_for(const Node& n) {
    context::state::ContextSnapshot snap;
    snap.context_id = context_id;
    snap.state = protocol::context::ContextState::Active;
    auto roles = protocol::context::roles::ContextRoleState::make(
        context_id, nodes[0]->did, protocol::context::roles::default_ceiling(), {}, *clock);
    EXPECT_TRUE(roles);
    snap.role_state = std::move(*roles);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const auto& m = *nodes[i];
      snap.membership.add_member(m.did, i == 0 ? "admin" : "member", {});
      if (i > 0) {
        snap.role_state.members.insert(m.did);
        EXPECT_TRUE(snap.role_state.system_assign_role(m.did, "member", *clock));
      }
      snap.access_key_store.set(context_id, m.did, access_key(m.did));
    }
    context::state::routing::Pseudonymous routing;
    routing.local_pseudonym = n.pseudonym;
    snap.routing = routing;
    if (adjust_) adjust_(*this, n, snap);
    return snap;
  }

  protocol::crypto::access_keys::AccessKey access_key(const std::string& did) {
    auto it = access_keys_.find(did);
    if (it == access_keys_.end())
      it = access_keys_.emplace(did, protocol::crypto::access_keys::generate_access_key(context_id, did)).first;
    return it->second;
  }

  // Takes the member down: its supervisor writes its snapshot and stops;
  // its provider, actors and relay connection are gone.
  void go_down(Node& n) {
    auto sup = std::exchange(n.sup, nullptr);
    run([](std::shared_ptr<supervisor::Supervisor> s) -> asio::awaitable<int> {
      auto stopping = s->shutdown();
      co_await std::move(stopping);
      co_return 0;
    }(sup));
    n.handlers.reset();
    n.streams.clear();
    n.adapter.reset();
    n.provider.reset();
    n.backend.reset();
    n.down = true;
  }

  // Brings the member back from its store alone: a fresh provider takes the
  // saved crypto state and the context is spawned from its saved snapshot.
  // Through a relay it subscribes again asking for everything stored.
  void come_back(Node& n) {
    auto loaded = n.persistence->load_context(context_id);
    ASSERT_TRUE(loaded && *loaded) << "no snapshot was saved";
    auto snap = std::move(**loaded);
    make_provider(n);
    ASSERT_TRUE(n.provider->restore_crypto_state(cid_, snap.mls_crypto_state));
    connect(n);
    n.down = false;
    spawn(n, std::move(snap), std::uint64_t{0});
  }

  void spawn(Node& n, std::optional<context::state::ContextSnapshot> restored = std::nullopt,
             std::optional<std::uint64_t> since = std::nullopt) {
    Services svc;
    svc.mls = n.provider;
    svc.transport = n.transport;
    svc.key_resolver = key_resolver();
    svc.sink = n.sink;
    n.handlers = std::make_shared<MessagingHandlers>(svc);
    actor::FamilySlots slots;
    slots.messaging = n.handlers;
    slots.lifecycle = lifecycle_for_ ? lifecycle_for_(n) : std::make_shared<TestLifecycle>();
    supervisor::SupervisorConfig c;
    c.runtime = rt.get();
    c.time = time;
    c.clock = clock;
    c.handlers = std::make_shared<actor::CompositeHandlers>(slots);
    c.persistence = n.persistence;
    c.mls = std::make_shared<ProviderExporter>(n.provider);
    n.sup = supervisor::Supervisor::create(std::move(c));
    std::weak_ptr<supervisor::Supervisor> weak = n.sup;
    auto* runtime = rt.get();
    n.handlers->set_release_hook([weak, runtime](std::string ctx) {
      auto sup = weak.lock();
      if (!sup) return;
      command::ReleaseHeld r;
      auto cmd = actor::ContextCommand{make_command(ctx, std::move(r))};
      asio::co_spawn(executor::worker_executor(*runtime),
                     [](std::shared_ptr<supervisor::Supervisor> s, std::string id,
                        actor::ContextCommand c) -> asio::awaitable<void> {
                       auto routing = s->dispatch(id, std::move(c), "release_held");
                       (void)co_await std::move(routing);
                     }(sup, ctx, std::move(cmd)),
                     asio::detached);
    });
    auto snap = restored ? std::move(*restored) : snapshot_for(n);
    auto registered = run([](std::shared_ptr<supervisor::Supervisor> s, std::string did,
                             context::state::ContextSnapshot snap) -> asio::awaitable<Result<actor::ContextHandle>> {
      auto registering = s->register_local_did(did::DID(did));
      co_await std::move(registering);
      auto importing = s->import_context(did, std::move(snap));
      co_return co_await std::move(importing);
    }(n.sup, n.did, std::move(snap)));
    ASSERT_TRUE(registered) << registered.error().to_string();
    for (const auto& rid : {protocol::context::context_routing_id(context_id), n.pseudonym}) {
      hub_->subscribe(n.local->endpoint(), rid);
      if (n.adapter) {
        auto stream = n.adapter->subscribe(rid, since);
        ASSERT_TRUE(stream) << stream.error().to_string();
        n.streams.push_back(std::move(*stream));
      }
    }
  }

  std::string relay_url_;
  std::shared_ptr<LocalHub> hub_;
  std::map<std::string, protocol::crypto::access_keys::AccessKey> access_keys_;
};

}  // namespace qor::runtime::messaging::testing
