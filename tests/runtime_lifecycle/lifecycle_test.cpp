// The lifecycle's main road between two instances, each over its own
// SQLCipher store, exchanging blobs through one hub: create, key package,
// invite, join from the Welcome, the same epoch and members on both sides,
// then both instances rebuilt on their stores and restored. And every
// refusal on the way, each checked for what it leaves behind.
#include "fixture.h"

#include "protocol/context/context_id.h"
#include "protocol/crypto/envelope_seal.h"
#include "runtime/crypto/mls/context_key.h"

namespace qor::runtime::lifecycle::testing {
namespace {

using protocol::context::ContextErrorKind;
namespace seal = protocol::crypto::envelope_seal;

struct Pair {
  ScratchDir dir;
  std::shared_ptr<InMemoryBlobHub> hub = std::make_shared<InMemoryBlobHub>();
  TestIdentity alice{"alice"};
  TestIdentity bob{"bob"};
  std::unique_ptr<Instance> a;
  std::unique_ptr<Instance> b;

  Pair() { start(); }
  void start() {
    a = std::make_unique<Instance>(dir / "a", std::vector<const TestIdentity*>{&alice}, hub);
    b = std::make_unique<Instance>(dir / "b", std::vector<const TestIdentity*>{&bob}, hub);
  }
  void restart() {
    a.reset();
    b.reset();
    start();
  }

  std::string create(std::optional<RoutingPseudonym> p = pseudonym(0xA1)) {
    CreateRequest r{alice.did, encrypted_params(), std::nullopt, p};
    auto created = a->run(a->lifecycle->create_context(std::move(r)));
    EXPECT_TRUE(created) << created.error().to_string();
    return created ? created->context_id() : std::string();
  }
  Result<InviteOutcome> invite(const std::string& id, const KeyPackageOffer& kp) {
    InviteRequest r{id, alice.did, bob.did, kp.key_package, {"ws://127.0.0.1:1/qor/v1"}};
    return a->run(a->lifecycle->invite_member(std::move(r)));
  }
  // The invitation as Bob finds it on the relay.
  SealedInvitation fetched() {
    auto blobs = hub->fetch(seal::derive_invitation_routing_id(bob.did));
    EXPECT_FALSE(blobs.empty());
    auto s = SealedInvitation::from_wire_bytes(blobs.back());
    EXPECT_TRUE(s) << s.error();
    return *s;
  }
  Result<actor::ContextHandle> join(SealedInvitation inv, const std::string& rid,
                                    std::optional<RoutingPseudonym> p = pseudonym(0xB2)) {
    JoinRequest r{bob.did, std::move(inv), rid, p};
    return b->run(b->lifecycle->join_from_welcome(std::move(r)));
  }
  // Create, invite and join; the context id.
  std::string joined() {
    auto id = create();
    auto kp = b->key_package(bob.did);
    EXPECT_TRUE(kp);
    auto invited = invite(id, *kp);
    EXPECT_TRUE(invited) << invited.error().to_string();
    auto j = join(fetched(), kp->reservation_id);
    EXPECT_TRUE(j) << j.error().to_string();
    return id;
  }
};

// One instance's MLS group speaks to the other's: a management message
// sealed by `from` opens at `to`.
void expect_shared_group(Instance& from, const std::string& from_did, Instance& to, const std::string& to_did,
                         const std::string& id) {
  const auto bytes = context::context_id_to_bytes(id);
  const auto routing = protocol::context::context_routing_id(id);
  const util::Bytes payload{1, 2, 3};
  auto sealed = from.mls(from_did)->mls_encrypt_management(bytes, payload, util::ByteView(routing), 300);
  ASSERT_TRUE(sealed) << sealed.error().to_string();
  auto opened = to.mls(to_did)->open(bytes, crypto::mls::context_key(bytes), *sealed);
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto* m = std::get_if<crypto::mls::provider::Management>(&*opened);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->sender_did, from_did);
  EXPECT_EQ(m->payload, payload);
}

// `to` takes the sender key `from` sent it through the hub.
void take_sender_key(Pair& t, Instance& to, const std::string& to_did, const std::string& id) {
  const auto bytes = context::context_id_to_bytes(id);
  auto blobs = t.hub->delivered(id);
  auto key = std::find_if(blobs.rbegin(), blobs.rend(), [&](const ContextBlob& b) {
    return b.kind == ContextBlob::Kind::SenderKey && b.recipient == to_did;
  });
  ASSERT_NE(key, blobs.rend()) << "no sender key for " << to_did;
  auto opened = to.mls(to_did)->open(bytes, crypto::mls::context_key(bytes), key->bytes);
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto* m = std::get_if<crypto::mls::provider::Management>(&*opened);
  ASSERT_NE(m, nullptr);
  auto taken = to.mls(to_did)->process_incoming_sender_key(bytes, m->sender_did, m->payload);
  ASSERT_TRUE(taken) << taken.error().to_string();
}

// A context message sealed by `from` opens at `to` as `from`'s.
void expect_message(Instance& from, const std::string& from_did, Instance& to, const std::string& to_did,
                    const std::string& id, const std::string& text) {
  const auto bytes = context::context_id_to_bytes(id);
  const auto routing = protocol::context::context_routing_id(id);
  protocol::envelope::inner::InnerEnvelope e;
  e.context_id = crypto::mls::context_key(bytes);
  e.sender_did = from_did;
  e.payload.assign(text.begin(), text.end());
  auto sealed = from.mls(from_did)->seal(bytes, e, util::ByteView(routing), 300);
  ASSERT_TRUE(sealed) << sealed.error().to_string();
  auto opened = to.mls(to_did)->open(bytes, crypto::mls::context_key(bytes), *sealed);
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto* env = std::get_if<crypto::mls::provider::OpenedEnvelope>(&*opened);
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->sender_did, from_did);
  EXPECT_EQ(std::string(env->envelope.payload.begin(), env->envelope.payload.end()), text);
}

TEST(Lifecycle, CreateInviteJoinThenBothRestoreAfterARestart) {
  Pair t;
  const auto id = t.create();
  ASSERT_EQ(t.a->members(id), std::vector<std::string>{t.alice.did});
  auto kp = t.b->key_package(t.bob.did);
  ASSERT_TRUE(kp) << kp.error().to_string();
  auto invited = t.invite(id, *kp);
  ASSERT_TRUE(invited) << invited.error().to_string();
  EXPECT_TRUE(invited->delivered);
  auto joined = t.join(t.fetched(), kp->reservation_id);
  ASSERT_TRUE(joined) << joined.error().to_string();
  EXPECT_EQ(joined->state(), protocol::context::ContextState::Active);

  const std::vector<std::string> both = [&] {
    std::vector<std::string> v{t.alice.did, t.bob.did};
    std::sort(v.begin(), v.end());
    return v;
  }();
  EXPECT_EQ(t.a->members(id), both);
  EXPECT_EQ(t.b->members(id), both);
  ASSERT_TRUE(t.a->epoch(id));
  EXPECT_EQ(t.a->epoch(id), t.b->epoch(id));
  EXPECT_EQ(t.a->mls(t.alice.did)->group_facts(context::context_id_to_bytes(id))->epoch, *t.b->epoch(id));
  expect_shared_group(*t.a, t.alice.did, *t.b, t.bob.did, id);

  // Each side's sender key went out to the other as a management message of
  // the group; with them, messages flow both ways.
  take_sender_key(t, *t.b, t.bob.did, id);
  take_sender_key(t, *t.a, t.alice.did, id);
  expect_message(*t.a, t.alice.did, *t.b, t.bob.did, id, "hello bob");
  expect_message(*t.b, t.bob.did, *t.a, t.alice.did, id, "hello alice");

  const auto epoch = *t.a->epoch(id);
  t.restart();
  EXPECT_FALSE(t.a->sup->lookup(id));
  auto ra = t.a->run(t.a->lifecycle->restore_all());
  auto rb = t.b->run(t.b->lifecycle->restore_all());
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->restored, std::vector<std::string>{id});
  EXPECT_EQ(rb->restored, std::vector<std::string>{id});
  EXPECT_TRUE(ra->failed.empty() && rb->failed.empty());
  EXPECT_EQ(t.a->members(id), both);
  EXPECT_EQ(t.b->members(id), both);
  EXPECT_EQ(t.a->epoch(id), epoch);
  EXPECT_EQ(t.b->epoch(id), epoch);
  expect_shared_group(*t.a, t.alice.did, *t.b, t.bob.did, id);
  expect_shared_group(*t.b, t.bob.did, *t.a, t.alice.did, id);
  expect_message(*t.a, t.alice.did, *t.b, t.bob.did, id, "still here");
  expect_message(*t.b, t.bob.did, *t.a, t.alice.did, id, "me too");
}

TEST(Lifecycle, TheJoinersMembersComeFromTheWelcomesTree) {
  // A third member already in the group appears in the joiner's member list.
  ScratchDir dir;
  auto hub = std::make_shared<InMemoryBlobHub>();
  TestIdentity alice("alice3"), bob("bob3"), carol("carol3");
  Instance a(dir / "a", {&alice}, hub), b(dir / "b", {&bob}, hub), c(dir / "c", {&carol}, hub);
  auto id = a.run(a.lifecycle->create_context(CreateRequest{alice.did, encrypted_params(), std::nullopt, pseudonym(1)}));
  ASSERT_TRUE(id);
  const auto ctx = id->context_id();
  for (auto* joiner : {&b, &c}) {
    const auto& did = joiner == &b ? bob.did : carol.did;
    auto kp = joiner->key_package(did);
    ASSERT_TRUE(kp);
    auto invited = a.run(a.lifecycle->invite_member(InviteRequest{ctx, alice.did, did, kp->key_package, {}}));
    ASSERT_TRUE(invited) << invited.error().to_string();
    auto joined = joiner->run(
        joiner->lifecycle->join_from_welcome(JoinRequest{did, invited->invitation, kp->reservation_id, pseudonym(2)}));
    ASSERT_TRUE(joined) << joined.error().to_string();
  }
  std::vector<std::string> all{alice.did, bob.did, carol.did};
  std::sort(all.begin(), all.end());
  EXPECT_EQ(c.members(ctx), all);
  EXPECT_EQ(a.members(ctx), all);
  auto stored = c.stored(ctx);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->membership.get(alice.did)->role_name, "admin");
  EXPECT_EQ(stored->membership.get(bob.did)->role_name, "member");
  EXPECT_EQ(c.epoch(ctx), a.epoch(ctx));
}

// ---------------------------------------------------------------- creation

TEST(Lifecycle, CreationRefusalsLeaveNothingBehind) {
  Pair t;
  auto broadcast_summary = encrypted_params();
  broadcast_summary.mode = protocol::context::params::ContextMode::Broadcast;
  broadcast_summary.memory_scope = protocol::context::params::MemoryScope::Summary;
  auto newer = encrypted_params();
  newer.min_protocol_version = protocol::context::params::ProtocolVersion{1, 1};
  struct Case {
    std::string name;
    std::string creator;
    protocol::context::params::ContextParams params;
    std::optional<RoutingPseudonym> pseudonym;
    ContextErrorKind kind;
  };
  const Case cases[] = {
      {"creator not held here", t.bob.did, encrypted_params(), pseudonym(1), ContextErrorKind::PermissionDenied},
      {"no pseudonym", t.alice.did, encrypted_params(), std::nullopt, ContextErrorKind::Creation},
      {"all-zero pseudonym", t.alice.did, encrypted_params(), pseudonym(0), ContextErrorKind::Creation},
      {"broadcast not Full", t.alice.did, broadcast_summary, std::nullopt, ContextErrorKind::Creation},
      {"requires 1.1", t.alice.did, newer, pseudonym(1), ContextErrorKind::VersionIncompatible},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[65];
    std::snprintf(buf, sizeof buf, "%064x", 0x100 + n++);
    const std::string id = buf;
    auto r = t.a->run(t.a->lifecycle->create_context(CreateRequest{c.creator, c.params, id, c.pseudonym}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
    EXPECT_FALSE(t.a->mls(t.alice.did)->has_group(context::context_id_to_bytes(id)));
    EXPECT_FALSE(t.a->event_log->event_log_entries(context::context_id_to_bytes(id)));
    EXPECT_FALSE(t.a->stored(id));
    EXPECT_FALSE(t.a->sup->lookup(id));
  }
}

TEST(Lifecycle, AFailureAfterTheBuildStepRollsBackWholeAndTheIdStaysFree) {
  Pair t;
  const std::string id(64, 'c');
  auto params = encrypted_params();
  protocol::context::roles::RoleDefinition reader;
  reader.name = "reader";
  reader.capabilities = {protocol::context::roles::capability::MessagesRead{}};
  params.roles.push_back(reader);
  t.a->persistence->fail_writes = true;  // the snapshot cannot be stored
  auto failed = t.a->run(t.a->lifecycle->create_context(CreateRequest{t.alice.did, params, id, pseudonym(1)}));
  ASSERT_FALSE(failed);
  const auto bytes = context::context_id_to_bytes(id);
  EXPECT_FALSE(t.a->mls(t.alice.did)->has_group(bytes));
  EXPECT_FALSE(t.a->event_log->event_log_entries(bytes));
  EXPECT_FALSE(t.a->stored(id));
  EXPECT_FALSE(t.a->sup->lookup(id));

  t.a->persistence->fail_writes = false;
  auto created = t.a->run(t.a->lifecycle->create_context(CreateRequest{t.alice.did, params, id, pseudonym(1)}));
  ASSERT_TRUE(created) << created.error().to_string();
  auto stored = t.a->stored(id);
  ASSERT_TRUE(stored);
  // The parameters' own roles are kept in the role table.
  EXPECT_TRUE(stored->role_state.role_definitions.contains("reader"));
  EXPECT_EQ(t.a->event_log->event_log_entries(bytes)->size(), 2u);

  // A stored context of that id is never created over.
  auto again = t.a->run(t.a->lifecycle->create_context(CreateRequest{t.alice.did, params, id, pseudonym(1)}));
  ASSERT_FALSE(again);
  EXPECT_EQ(t.a->stored(id), stored);
}

// ---------------------------------------------------------------- invitation

struct FailingSink final : BlobSink {
  Result<void> store(const RoutingId&, util::Bytes, std::uint32_t) override {
    return tl::unexpected(ContextError::persistence("relay refused the blob for good"));
  }
};

TEST(Lifecycle, InvitationRefusals) {
  Pair t;
  const auto id = t.create();
  auto kp = t.b->key_package(t.bob.did);
  ASSERT_TRUE(kp);
  const auto epoch = *t.a->epoch(id);
  TestIdentity carol("carol");
  struct Case {
    std::string name;
    InviteRequest request;
    ContextErrorKind kind;
  };
  util::Bytes garbage(64, 0x5A);
  const Case cases[] = {
      {"inviter not held here", {id, t.bob.did, t.bob.did, kp->key_package, {}}, ContextErrorKind::PermissionDenied},
      {"unknown context", {std::string(64, 'e'), t.alice.did, t.bob.did, kp->key_package, {}},
       ContextErrorKind::NotRegistered},
      {"invitee without a key", {id, t.alice.did, "did:dht:znobody", kp->key_package, {}}, ContextErrorKind::Crypto},
      {"key package naming another DID", {id, t.alice.did, carol.did, kp->key_package, {}},
       ContextErrorKind::InvalidKeyPackage},
      {"garbage key package", {id, t.alice.did, t.bob.did, garbage, {}}, ContextErrorKind::InvalidKeyPackage},
      {"already a member", {id, t.alice.did, t.alice.did, kp->key_package, {}}, ContextErrorKind::Membership},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = t.a->run(t.a->lifecycle->invite_member(c.request));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
    EXPECT_EQ(t.a->members(id), std::vector<std::string>{t.alice.did});
    EXPECT_EQ(t.a->epoch(id), epoch);
  }
}

TEST(Lifecycle, AnInvitationThatCannotBeStoredTakesTheMemberBackOut) {
  Pair t;
  const auto id = t.create();
  // A relay that loses the invitation for a reason other than being
  // unreachable: the added member is removed again and the error returned.
  LifecycleConfig lc = t.a->lifecycle->config();
  lc.invitations = std::make_shared<FailingSink>();
  Lifecycle strict(lc);
  auto kp = t.b->key_package(t.bob.did);
  ASSERT_TRUE(kp);
  auto r = t.a->run(strict.invite_member(InviteRequest{id, t.alice.did, t.bob.did, kp->key_package, {}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ContextErrorKind::Persistence);
  EXPECT_EQ(t.a->members(id), std::vector<std::string>{t.alice.did});
  EXPECT_FALSE(t.a->stored(id)->membership.contains(t.bob.did));

  // An unreachable relay is no failure: the caller hands the invitation over.
  t.hub->fail_stores(true);
  auto kp2 = t.b->key_package(t.bob.did);
  auto handed = t.invite(id, *kp2);
  ASSERT_TRUE(handed) << handed.error().to_string();
  EXPECT_FALSE(handed->delivered);
  auto joined = t.join(handed->invitation, kp2->reservation_id);
  ASSERT_TRUE(joined) << joined.error().to_string();
}

TEST(Lifecycle, AnAdmissionIsUndoneWhenItsLeafOrItsSnapshotCannotBeWritten) {
  struct Case {
    std::string name;
    bool log_gone;
    bool write_fails;
  };
  for (const auto& c : {Case{"event log lost", true, false}, Case{"snapshot write fails", false, true}}) {
    SCOPED_TRACE(c.name);
    Pair t;
    const auto id = t.create();
    const auto bytes = context::context_id_to_bytes(id);
    const auto epoch = *t.a->epoch(id);
    if (c.log_gone) {
      ASSERT_TRUE(t.a->event_log->destroy_event_log(bytes));
    }
    t.a->persistence->fail_writes = c.write_fails;
    auto kp = t.b->key_package(t.bob.did);
    auto r = t.invite(id, *kp);
    ASSERT_FALSE(r);
    t.a->persistence->fail_writes = false;
    EXPECT_EQ(t.a->members(id), std::vector<std::string>{t.alice.did});
    EXPECT_EQ(t.a->epoch(id), epoch);
    // The MLS group is back where it was: nobody but Alice in its tree.
    auto facts = t.a->mls(t.alice.did)->group_facts(bytes);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->epoch, epoch);
    EXPECT_EQ(facts->member_dids, std::vector<std::string>{t.alice.did});
  }
}

// ---------------------------------------------------------------- join

TEST(Lifecycle, JoinRefusalsConsumeNothing) {
  Pair t;
  const auto id = t.create();
  auto kp = t.b->key_package(t.bob.did);
  ASSERT_TRUE(kp);
  ASSERT_TRUE(t.invite(id, *kp));
  const auto good = t.fetched();
  auto other_id = good;
  other_id.context_id = std::string(64, 'd');
  auto other_creator = good;
  other_creator.creator_did = t.bob.did;
  auto flipped = good;
  flipped.ciphertext[5] ^= 1;
  struct Case {
    std::string name;
    SealedInvitation invitation;
    std::optional<RoutingPseudonym> pseudonym;
    ContextErrorKind kind;
  };
  const Case cases[] = {
      {"no pseudonym", good, std::nullopt, ContextErrorKind::Creation},
      {"all-zero pseudonym", good, pseudonym(0), ContextErrorKind::Creation},
      {"context hint changed", other_id, pseudonym(2), ContextErrorKind::Crypto},
      {"creator hint changed", other_creator, pseudonym(2), ContextErrorKind::Crypto},
      {"ciphertext changed", flipped, pseudonym(2), ContextErrorKind::Crypto},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = t.join(c.invitation, kp->reservation_id, c.pseudonym);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
    EXPECT_FALSE(t.b->sup->lookup(id));
    EXPECT_FALSE(t.b->stored(id));
  }
  // A snapshot read that fails refuses the join before anything is consumed.
  t.b->persistence->fail_reads = true;
  auto unreadable = t.join(good, kp->reservation_id);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), ContextErrorKind::Persistence);
  t.b->persistence->fail_reads = false;

  // The reservation is still good.
  ASSERT_TRUE(t.join(good, kp->reservation_id));
  // A second join of a live context is refused before the key package.
  auto twice = t.join(good, kp->reservation_id);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), ContextErrorKind::Creation);
}

TEST(Lifecycle, AnInvitationForSomeoneElseDoesNotOpen) {
  ScratchDir dir;
  auto hub = std::make_shared<InMemoryBlobHub>();
  TestIdentity alice("alice4"), bob("bob4"), mallory("mallory4");
  Instance a(dir / "a", {&alice}, hub), b(dir / "b", {&bob}, hub), m(dir / "m", {&mallory}, hub);
  auto id = a.run(a.lifecycle->create_context(CreateRequest{alice.did, encrypted_params(), std::nullopt, pseudonym(1)}));
  ASSERT_TRUE(id);
  auto kp = b.key_package(bob.did);
  auto invited =
      a.run(a.lifecycle->invite_member(InviteRequest{id->context_id(), alice.did, bob.did, kp->key_package, {}}));
  ASSERT_TRUE(invited);
  auto mkp = m.key_package(mallory.did);
  auto r = m.run(m.lifecycle->join_from_welcome(
      JoinRequest{mallory.did, invited->invitation, mkp->reservation_id, pseudonym(3)}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ContextErrorKind::Crypto);
  // Nor may a joiner act for an identity this instance does not hold.
  auto foreign = m.run(m.lifecycle->join_from_welcome(
      JoinRequest{bob.did, invited->invitation, kp->reservation_id, pseudonym(3)}));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind(), ContextErrorKind::PermissionDenied);
}

// ---------------------------------------------------------------- leave

TEST(Lifecycle, LeaveChecksBeforeItRemovesAnything) {
  Pair t;
  const auto id = t.joined();
  const auto bytes = context::context_id_to_bytes(id);
  const auto epoch = *t.a->epoch(id);
  struct Case {
    std::string name;
    std::string caller;
    std::string member;
    ContextErrorKind kind;
  };
  const Case cases[] = {
      {"caller not held here", t.bob.did, t.bob.did, ContextErrorKind::PermissionDenied},
      {"not a member", t.alice.did, "did:dht:zstranger", ContextErrorKind::MemberNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = t.a->run(t.a->lifecycle->leave_context(id, c.caller, c.member));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
    EXPECT_EQ(t.a->epoch(id), epoch);
    EXPECT_EQ(t.a->mls(t.alice.did)->group_facts(bytes)->member_dids.size(), 2u);
  }
  // Bob (a plain member) may not remove Alice from his side.
  auto by_member = t.b->run(t.b->lifecycle->leave_context(id, t.bob.did, t.alice.did));
  ASSERT_FALSE(by_member);
  EXPECT_EQ(by_member.error().kind(), ContextErrorKind::PermissionDenied);

  auto removed = t.a->run(t.a->lifecycle->leave_context(id, t.alice.did, t.bob.did));
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_EQ(t.a->members(id), std::vector<std::string>{t.alice.did});
  EXPECT_EQ(t.a->epoch(id), epoch + 1);
  EXPECT_EQ(t.a->mls(t.alice.did)->group_facts(bytes)->member_dids, std::vector<std::string>{t.alice.did});
  EXPECT_FALSE(t.a->stored(id)->membership.contains(t.bob.did));
  auto commits = t.hub->delivered(id);
  EXPECT_TRUE(std::any_of(commits.begin(), commits.end(),
                          [](const ContextBlob& b) { return b.kind == ContextBlob::Kind::Commit; }));
  // The leaf names the role Bob held.
  auto entries = t.a->event_log->event_log_entries(bytes);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->back().event_type, event_log::EventType::MemberLeft);
}

// ---------------------------------------------------------------- other commands

Result<void> ask(Instance& i, const std::string& id, actor::LifecycleCommand cmd, actor::ReplyReceiver<Result<void>>& rx) {
  auto sent = i.run(i.sup->dispatch(id, std::move(cmd), "test"));
  if (!sent) return tl::unexpected(sent.error());
  auto answer = rx.receive_blocking();
  if (!answer) return tl::unexpected(ContextError::transport("no answer"));
  return *answer;
}

TEST(Lifecycle, AccessKeysAreTheAdminsOfThisInstanceOnly) {
  Pair t;
  const auto id = t.joined();
  auto access = [&](Instance& i, std::string_view op, const std::string& caller, const std::string& member) {
    auto [tx, rx] = actor::make_reply<Result<void>>();
    auto cmd = lifecycle_command(op, id, AccessKeyRequest{caller, member, std::move(tx)});
    return ask(i, id, std::move(cmd), rx);
  };
  struct Case {
    std::string name;
    Instance* at;
    std::string_view op;
    std::string caller;
    std::string member;
    std::optional<ContextErrorKind> kind;  // none: accepted
  };
  const Case cases[] = {
      {"caller named but not held here", t.a.get(), OP_REVOKE_ACCESS_KEY, t.bob.did, t.bob.did,
       ContextErrorKind::PermissionDenied},
      {"a plain member", t.b.get(), OP_REVOKE_ACCESS_KEY, t.bob.did, t.alice.did, ContextErrorKind::PermissionDenied},
      {"not a member", t.a.get(), OP_REVOKE_ACCESS_KEY, t.alice.did, "did:dht:zstranger",
       ContextErrorKind::MemberNotFound},
      {"admin revokes", t.a.get(), OP_REVOKE_ACCESS_KEY, t.alice.did, t.bob.did, std::nullopt},
      {"nothing left to revoke", t.a.get(), OP_REVOKE_ACCESS_KEY, t.alice.did, t.bob.did,
       ContextErrorKind::MemberNotFound},
      {"admin restores", t.a.get(), OP_RESTORE_ACCESS_KEY, t.alice.did, t.bob.did, std::nullopt},
      {"revocable again", t.a.get(), OP_REVOKE_ACCESS_KEY, t.alice.did, t.bob.did, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = access(*c.at, c.op, c.caller, c.member);
    if (!c.kind) {
      EXPECT_TRUE(r) << r.error().to_string();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), *c.kind) << r.error().to_string();
    }
  }
}

TEST(Lifecycle, AnEpochUpdateReachesTheOtherMemberAsACommit) {
  Pair t;
  const auto id = t.joined();
  const auto bytes = context::context_id_to_bytes(id);
  const auto before = *t.a->epoch(id);
  auto [tx, rx] = actor::make_reply<Result<util::Bytes>>();
  ASSERT_TRUE(t.a->run(t.a->sup->dispatch(id, lifecycle_command(OP_ISSUE_MLS_UPDATE, id, MlsUpdateRequest{std::move(tx)}),
                                          "test")));
  auto commit = rx.receive_blocking();
  ASSERT_TRUE(commit && *commit) << (commit ? commit->error().to_string() : "no answer");
  EXPECT_EQ(t.a->epoch(id), before + 1);
  auto blobs = t.hub->delivered(id);
  ASSERT_FALSE(blobs.empty());
  EXPECT_EQ(blobs.back().kind, ContextBlob::Kind::Commit);
  auto opened = t.b->mls(t.bob.did)->open(bytes, crypto::mls::context_key(bytes), blobs.back().bytes);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_TRUE(std::holds_alternative<crypto::mls::provider::Handshake>(*opened));
  EXPECT_EQ(t.b->mls(t.bob.did)->group_facts(bytes)->epoch, before + 1);
}

TEST(Lifecycle, CreateImportOrRestoreReachingAnActorIsRefused) {
  Pair t;
  const auto id = t.create();
  for (auto op : {OP_CREATE_CONTEXT, OP_IMPORT_CONTEXT, OP_RESTORE_CONTEXT}) {
    auto [tx, rx] = actor::make_reply<Result<void>>();
    auto r = ask(*t.a, id, lifecycle_command(op, id, PlainRequest{std::move(tx)}), rx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "invalid state: " + std::string(op) + " reached actor mailbox — context `" + id +
                                         "` already has a registered actor");
  }
  EXPECT_EQ(t.a->members(id), std::vector<std::string>{t.alice.did});
}

// ---------------------------------------------------------------- deliveries

TEST(Lifecycle, UndeliveredSenderKeysStayQueuedUntilDelivered) {
  Pair t;
  const auto id = t.create();
  t.hub->fail_deliveries(true);
  auto kp = t.b->key_package(t.bob.did);
  ASSERT_TRUE(t.invite(id, *kp));
  EXPECT_TRUE(t.hub->delivered(id).empty());
  const auto waiting = t.a->handlers->outbox()->queued(id);
  EXPECT_GE(waiting, 2u);  // the commit and Bob's sender key

  t.hub->fail_deliveries(false);
  auto [tx, rx] = actor::make_reply<Result<DeliveryReport>>();
  actor::ContextCommand cmd = lifecycle_command(OP_DELIVER_PENDING, id, DeliverPendingRequest{std::move(tx)});
  ASSERT_TRUE(t.a->run(t.a->sup->dispatch(id, std::move(cmd), "test")));
  auto report = rx.receive_blocking();
  ASSERT_TRUE(report && *report);
  EXPECT_EQ((*report)->delivered, waiting);
  EXPECT_EQ((*report)->queued, 0u);
  auto blobs = t.hub->delivered(id);
  ASSERT_EQ(blobs.size(), waiting);
  EXPECT_EQ(blobs.front().kind, ContextBlob::Kind::Commit);  // in the order they were made
  EXPECT_TRUE(std::any_of(blobs.begin(), blobs.end(), [&](const ContextBlob& b) {
    return b.kind == ContextBlob::Kind::SenderKey && b.recipient == t.bob.did;
  }));
}

}  // namespace
}  // namespace qor::runtime::lifecycle::testing
