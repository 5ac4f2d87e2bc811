// Three members on three instances, each over its own SQLCipher store: an
// existing member follows the commits another member makes (an admission,
// a removal), so that every member sees the same group, holds the same
// access keys, and reads every other member, also after a restart.
#include "fixture.h"

#include "protocol/context/context_id.h"
#include "protocol/crypto/envelope_seal.h"
#include "runtime/crypto/mls/context_key.h"

namespace qor::runtime::lifecycle::testing {
namespace group_change_test {

namespace seal = protocol::crypto::envelope_seal;

struct Trio {
  ScratchDir dir;
  std::shared_ptr<InMemoryBlobHub> hub = std::make_shared<InMemoryBlobHub>();
  TestIdentity alice{"alice3"};
  TestIdentity bob{"bob3"};
  TestIdentity carol{"carol3"};
  std::unique_ptr<Instance> a, b, c;
  std::string id;

  Trio() { start(); }
  void start() {
    a = std::make_unique<Instance>(dir / "a", std::vector<const TestIdentity*>{&alice}, hub);
    b = std::make_unique<Instance>(dir / "b", std::vector<const TestIdentity*>{&bob}, hub);
    c = std::make_unique<Instance>(dir / "c", std::vector<const TestIdentity*>{&carol}, hub);
  }
  void restart() {
    a.reset();
    b.reset();
    c.reset();
    start();
    for (auto* inst : {a.get(), b.get(), c.get()}) {
      auto restored = inst->run(inst->lifecycle->restore_all());
      ASSERT_TRUE(restored) << restored.error().to_string();
      ASSERT_EQ(restored->restored, std::vector<std::string>{id});
    }
  }
  ContextId bytes() const { return context::context_id_to_bytes(id); }

  // Alice admits `who`, who joins from the invitation found on the hub.
  void admit(Instance& inst, const TestIdentity& who, std::uint8_t pseudonym_fill) {
    auto kp = inst.key_package(who.did);
    ASSERT_TRUE(kp) << kp.error().to_string();
    auto invited = a->run(a->lifecycle->invite_member(InviteRequest{id, alice.did, who.did, kp->key_package, {}}));
    ASSERT_TRUE(invited) << invited.error().to_string();
    auto blobs = hub->fetch(seal::derive_invitation_routing_id(who.did));
    ASSERT_FALSE(blobs.empty());
    auto sealed = SealedInvitation::from_wire_bytes(blobs.back());
    ASSERT_TRUE(sealed) << sealed.error();
    auto joined = inst.run(
        inst.lifecycle->join_from_welcome(JoinRequest{who.did, *sealed, kp->reservation_id, pseudonym(pseudonym_fill)}));
    ASSERT_TRUE(joined) << joined.error().to_string();
  }

  // The last commit on the hub, as `inst` receives it, then the change it
  // made to the context's members.
  Result<GroupChange> follow_last_commit(Instance& inst, const std::string& did) {
    auto blobs = hub->delivered(id);
    auto commit = std::find_if(blobs.rbegin(), blobs.rend(),
                               [](const ContextBlob& blob) { return blob.kind == ContextBlob::Kind::Commit; });
    EXPECT_NE(commit, blobs.rend());
    if (commit == blobs.rend()) return tl::unexpected(ContextError::invalid_state("no commit"));
    auto opened = inst.mls(did)->open(bytes(), id, commit->bytes);
    EXPECT_TRUE(opened) << opened.error().to_string();
    if (opened) {
      EXPECT_TRUE(std::holds_alternative<crypto::mls::provider::Handshake>(*opened));
    }
    return apply_group_change(inst);
  }
  // What the context's actor makes of its group as it stands.
  Result<GroupChange> apply_group_change(Instance& inst) {
    auto [tx, rx] = actor::make_reply<Result<GroupChange>>();
    auto sent = inst.run(inst.sup->dispatch(id, lifecycle_command(OP_APPLY_GROUP_CHANGE, id,
                                                                  GroupChangeRequest{std::move(tx)}), "test"));
    if (!sent) return tl::unexpected(sent.error());
    auto answer = rx.receive_blocking();
    if (!answer) return tl::unexpected(ContextError::invalid_state("no answer"));
    return std::move(*answer);
  }

  // `to` takes every sender key on the hub addressed to it, the newest of
  // each sender last.
  void take_sender_keys(Instance& to, const std::string& to_did) {
    for (const auto& blob : hub->delivered(id)) {
      if (blob.kind != ContextBlob::Kind::SenderKey || blob.recipient != to_did) continue;
      auto opened = to.mls(to_did)->open(bytes(), id, blob.bytes);
      if (!opened) continue;  // sealed in an epoch this member never had
      auto* m = std::get_if<crypto::mls::provider::Management>(&*opened);
      ASSERT_NE(m, nullptr);
      (void)to.mls(to_did)->process_incoming_sender_key(bytes(), m->sender_did, m->payload);
    }
  }
};

// A message sealed by `from` opens at `to` as `from`'s (or does not open).
bool message_reaches(Instance& from, const std::string& from_did, Instance& to, const std::string& to_did,
                     const std::string& context_id, const std::string& text) {
  const auto bytes = context::context_id_to_bytes(context_id);
  const auto routing = protocol::context::context_routing_id(context_id);
  protocol::envelope::inner::InnerEnvelope e;
  e.context_id = context_id;
  e.sender_did = from_did;
  e.payload.assign(text.begin(), text.end());
  auto sealed = from.mls(from_did)->seal(bytes, e, util::ByteView(routing), 300);
  if (!sealed) return false;
  auto opened = to.mls(to_did)->open(bytes, context_id, *sealed);
  if (!opened) return false;
  auto* env = std::get_if<crypto::mls::provider::OpenedEnvelope>(&*opened);
  return env && env->sender_did == from_did &&
         std::string(env->envelope.payload.begin(), env->envelope.payload.end()) == text;
}

std::vector<std::string> sorted_dids(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(GroupChange, AnExistingMemberFollowsAnAdmissionAndEveryoneReadsEveryone) {
  Trio t;
  auto created = t.a->run(t.a->lifecycle->create_context(
      CreateRequest{t.alice.did, encrypted_params(), std::nullopt, pseudonym(0xA1)}));
  ASSERT_TRUE(created) << created.error().to_string();
  t.id = created->context_id();
  t.admit(*t.b, t.bob, 0xB2);
  t.admit(*t.c, t.carol, 0xC3);

  // Bob was a member before Carol came: until he takes Alice's commit, he
  // is an epoch behind and does not know Carol.
  EXPECT_EQ(t.b->members(t.id), sorted_dids({t.alice.did, t.bob.did}));
  EXPECT_LT(*t.b->epoch(t.id), *t.a->epoch(t.id));
  auto change = t.follow_last_commit(*t.b, t.bob.did);
  ASSERT_TRUE(change) << change.error().to_string();
  EXPECT_EQ(change->added, std::vector<std::string>{t.carol.did});
  EXPECT_TRUE(change->removed.empty());
  EXPECT_FALSE(change->self_removed);

  const auto all = sorted_dids({t.alice.did, t.bob.did, t.carol.did});
  for (auto* inst : {t.a.get(), t.b.get(), t.c.get()}) {
    EXPECT_EQ(inst->members(t.id), all);
    EXPECT_EQ(inst->epoch(t.id), t.a->epoch(t.id));
  }
  // The same access key for every member on every instance, and Bob's view
  // of Carol written to his store.
  auto sa = t.a->stored(t.id), sb = t.b->stored(t.id), sc = t.c->stored(t.id);
  ASSERT_TRUE(sa && sb && sc);
  EXPECT_TRUE(sb->membership.contains(t.carol.did));
  EXPECT_EQ(sb->mls_epoch, *t.a->epoch(t.id));
  for (const auto& did : all) {
    const auto* ka = sa->access_key_store.get(t.id, did);
    const auto* kb = sb->access_key_store.get(t.id, did);
    const auto* kc = sc->access_key_store.get(t.id, did);
    ASSERT_TRUE(ka && kb && kc) << did;
    EXPECT_EQ(ka->key, kb->key) << did;
    EXPECT_EQ(ka->key, kc->key) << did;
  }
  // Looking again changes nothing.
  auto again = t.apply_group_change(*t.b);
  EXPECT_FALSE(again && again->changed());

  struct Who {
    Instance* inst;
    const TestIdentity* id;
  };
  auto everyone_reads_everyone = [&](const std::string& text) {
    const std::vector<Who> who{{t.a.get(), &t.alice}, {t.b.get(), &t.bob}, {t.c.get(), &t.carol}};
    for (const auto& w : who) t.take_sender_keys(*w.inst, w.id->did);
    for (const auto& from : who)
      for (const auto& to : who) {
        if (from.inst == to.inst) continue;
        EXPECT_TRUE(message_reaches(*from.inst, from.id->did, *to.inst, to.id->did, t.id, text))
            << from.id->did << " -> " << to.id->did;
      }
  };
  everyone_reads_everyone("all three");

  t.restart();
  for (auto* inst : {t.a.get(), t.b.get(), t.c.get()}) EXPECT_EQ(inst->members(t.id), all);
  everyone_reads_everyone("after the restart");
}

TEST(GroupChange, ARemovalByAnotherMemberIsFollowedAndTheRemovedCanNoLongerRead) {
  Trio t;
  auto created = t.a->run(t.a->lifecycle->create_context(
      CreateRequest{t.alice.did, encrypted_params(), std::nullopt, pseudonym(0xA1)}));
  ASSERT_TRUE(created) << created.error().to_string();
  t.id = created->context_id();
  t.admit(*t.b, t.bob, 0xB2);
  t.admit(*t.c, t.carol, 0xC3);
  ASSERT_TRUE(t.follow_last_commit(*t.b, t.bob.did));

  auto removed = t.a->run(t.a->lifecycle->leave_context(t.id, t.alice.did, t.carol.did));
  ASSERT_TRUE(removed) << removed.error().to_string();
  auto change = t.follow_last_commit(*t.b, t.bob.did);
  ASSERT_TRUE(change) << change.error().to_string();
  EXPECT_EQ(change->removed, std::vector<std::string>{t.carol.did});
  EXPECT_TRUE(change->added.empty());
  const auto two = sorted_dids({t.alice.did, t.bob.did});
  EXPECT_EQ(t.a->members(t.id), two);
  EXPECT_EQ(t.b->members(t.id), two);
  EXPECT_EQ(t.b->epoch(t.id), t.a->epoch(t.id));
  auto sb = t.b->stored(t.id);
  ASSERT_TRUE(sb);
  EXPECT_EQ(sb->access_key_store.get(t.id, t.carol.did), nullptr);

  // Bob rotated his sender key (Carol knew the old one): Alice reads him
  // with the new one, Carol reads neither of them any more.
  t.take_sender_keys(*t.a, t.alice.did);
  t.take_sender_keys(*t.b, t.bob.did);
  t.take_sender_keys(*t.c, t.carol.did);
  EXPECT_TRUE(message_reaches(*t.b, t.bob.did, *t.a, t.alice.did, t.id, "without carol"));
  EXPECT_TRUE(message_reaches(*t.a, t.alice.did, *t.b, t.bob.did, t.id, "without carol"));
  EXPECT_FALSE(message_reaches(*t.b, t.bob.did, *t.c, t.carol.did, t.id, "not for carol"));
  EXPECT_FALSE(message_reaches(*t.a, t.alice.did, *t.c, t.carol.did, t.id, "not for carol"));
}

}  // namespace group_change_test
}  // namespace qor::runtime::lifecycle::testing
