#include "mls/group.h"

#include <gtest/gtest.h>

namespace {

using util::Bytes;

struct Client {
  mls::CipherSuite suite = mls::CipherSuite::default_suite();
  mls::SignatureKeyPair signer = suite.generate_signature_key_pair();
  mls::Credential credential;
  explicit Client(const std::string& name) : credential(mls::Credential::basic(util::to_bytes(name))) {}

  mls::KeyPackageBundle key_package(mls::LeafNodeOptions options = {}) const {
    auto b = mls::create_key_package(suite, credential, signer, options);
    EXPECT_TRUE(b) << b.error();
    return std::move(*b);
  }
};

mls::MlsMessage round_trip(const mls::MlsMessage& m) {
  auto decoded = mls::tls::decode<mls::MlsMessage>(mls::tls::encode(m));
  EXPECT_TRUE(decoded) << decoded.error();
  return std::move(*decoded);
}

// Processes a commit from another member and merges it.
void apply(mls::Group& g, const mls::MlsMessage& commit) {
  auto p = g.process(round_trip(commit));
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE(g.merge_staged_commit(std::get<mls::StagedCommit>(p->content)));
}

Bytes open_app(mls::Group& g, const mls::MlsMessage& m) {
  auto p = g.process(round_trip(m));
  EXPECT_TRUE(p) << p.error();
  if (!p) return {};
  return std::get<mls::ApplicationData>(p->content).data;
}

// Alice founds a group and adds Bob and Carol in one commit.
struct ThreeMembers {
  Client alice{"alice"}, bob{"bob"}, carol{"carol"};
  mls::Group a, b, c;
  mls::MlsMessage last_commit;

  explicit ThreeMembers(mls::GroupConfig config = {}) {
    mls::LeafNodeOptions leaf;
    leaf.capabilities.extensions = {0xFF01, 0xFF02};
    leaf.extensions = {mls::Extension{0xFF01, Bytes(32, 0xAB)}};
    auto created = mls::Group::create(alice.suite, {}, alice.credential, alice.signer, leaf,
                                      {mls::Extension{0xFF02, util::to_bytes("context")}}, config);
    EXPECT_TRUE(created) << created.error();
    a = std::move(*created);
    auto kb = bob.key_package(leaf);
    auto kc = carol.key_package(leaf);
    mls::CommitOptions add;
    add.proposals = {mls::Proposal{mls::Add{kb.key_package}}, mls::Proposal{mls::Add{kc.key_package}}};
    auto commit = a.commit(add);
    EXPECT_TRUE(commit) << commit.error();
    EXPECT_TRUE(a.merge_pending_commit());
    last_commit = commit->commit;
    auto welcome = std::get<mls::Welcome>(round_trip(*commit->welcome).message);
    auto jb = mls::Group::join(welcome, kb, std::nullopt, config);
    auto jc = mls::Group::join(welcome, kc, std::nullopt, config);
    EXPECT_TRUE(jb) << jb.error();
    EXPECT_TRUE(jc) << jc.error();
    b = std::move(*jb);
    c = std::move(*jc);
  }
};

TEST(Group, MembersAgreeAfterAddsUpdatesAndRemovals) {
  ThreeMembers t;
  for (auto* g : {&t.a, &t.b, &t.c}) {
    EXPECT_EQ(g->epoch(), 1u);
    EXPECT_EQ(g->epoch_authenticator(), t.a.epoch_authenticator());
    EXPECT_EQ(g->members().size(), 3u);
    ASSERT_EQ(g->group_context().extensions.size(), 1u);
    EXPECT_EQ(g->group_context().extensions[0].extension_type, 0xFF02);
  }
  EXPECT_EQ(t.b.own_leaf(), 1u);
  EXPECT_EQ(t.c.own_leaf(), 2u);

  // Bob updates his own leaf with a fresh wrapping-key extension.
  mls::CommitOptions self_update;
  self_update.leaf = mls::LeafNodeOptions{t.b.tree().leaf(1)->capabilities, {mls::Extension{0xFF01, Bytes(32, 0xCD)}}, {}};
  auto update = t.b.commit(self_update);
  ASSERT_TRUE(update) << update.error();
  ASSERT_TRUE(t.b.merge_pending_commit());
  apply(t.a, update->commit);
  apply(t.c, update->commit);
  EXPECT_EQ(t.a.tree().leaf(1)->extensions[0].extension_data, Bytes(32, 0xCD));

  // Carol proposes removing Bob; Alice commits the proposal by reference.
  auto proposal = t.c.propose(mls::Proposal{mls::Remove{1}});
  ASSERT_TRUE(proposal) << proposal.error();
  ASSERT_TRUE(t.a.process(round_trip(*proposal)));
  ASSERT_TRUE(t.b.process(round_trip(*proposal)));
  auto removal = t.a.commit({});
  ASSERT_TRUE(removal) << removal.error();
  ASSERT_TRUE(t.a.merge_pending_commit());
  apply(t.c, removal->commit);
  auto seen_by_bob = t.b.process(round_trip(removal->commit));
  ASSERT_TRUE(seen_by_bob) << seen_by_bob.error();
  EXPECT_TRUE(std::get<mls::StagedCommit>(seen_by_bob->content).removes_self);
  ASSERT_TRUE(t.b.merge_staged_commit(std::get<mls::StagedCommit>(seen_by_bob->content)));
  EXPECT_FALSE(t.b.active());
  EXPECT_FALSE(t.b.encrypt_application(util::as_bytes("still here?")));

  EXPECT_EQ(t.a.epoch(), 3u);
  EXPECT_EQ(t.a.epoch_authenticator(), t.c.epoch_authenticator());
  EXPECT_EQ(t.a.members().size(), 2u);
  auto a_export = t.a.export_secret("label", util::as_bytes("ctx"), 32);
  auto c_export = t.c.export_secret("label", util::as_bytes("ctx"), 32);
  ASSERT_TRUE(a_export && c_export);
  EXPECT_EQ(*a_export, *c_export);
}

TEST(Group, ApplicationMessagesFlowAndLateOnesOpenWithinTwoEpochs) {
  ThreeMembers t;
  auto hello = t.a.encrypt_application(util::as_bytes("hello"), util::as_bytes("aad"));
  ASSERT_TRUE(hello);
  auto reply = t.b.encrypt_application(util::as_bytes("hi alice"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(util::to_string(open_app(t.c, *hello)), "hello");
  EXPECT_EQ(util::to_string(open_app(t.a, *reply)), "hi alice");
  EXPECT_FALSE(t.c.process(round_trip(*hello))) << "the same message twice";

  // Messages from epochs 1, 2 and 3 delivered after the group reached epoch 4.
  std::vector<mls::MlsMessage> late;
  for (int i = 0; i < 3; ++i) {
    late.push_back(*t.a.encrypt_application(util::as_bytes("late " + std::to_string(i))));
    auto update = t.a.commit({});
    ASSERT_TRUE(update);
    ASSERT_TRUE(t.a.merge_pending_commit());
    apply(t.b, update->commit);
  }
  EXPECT_EQ(t.b.epoch(), 4u);
  EXPECT_FALSE(t.b.process(round_trip(late[0]))) << "three epochs back is too old";
  EXPECT_EQ(util::to_string(open_app(t.b, late[1])), "late 1");
  EXPECT_EQ(util::to_string(open_app(t.b, late[2])), "late 2");
}

TEST(Group, MalformedAndForgedMessagesAreRefused) {
  ThreeMembers t;
  auto msg = *t.a.encrypt_application(util::as_bytes("payload"));
  auto& priv = std::get<mls::PrivateMessage>(msg.message);

  struct Case {
    const char* why;
    std::function<void(mls::PrivateMessage&)> change;
  } cases[] = {
      {"tampered ciphertext", [](auto& m) { m.ciphertext[5] ^= 1; }},
      {"tampered sender data", [](auto& m) { m.encrypted_sender_data[2] ^= 1; }},
      {"wrong epoch", [](auto& m) { m.epoch += 1; }},
      {"wrong group", [](auto& m) { m.group_id[0] ^= 1; }},
      {"changed authenticated data", [](auto& m) { m.authenticated_data = {1}; }},
      {"truncated ciphertext", [](auto& m) { m.ciphertext.resize(3); }},
  };
  for (const auto& c : cases) {
    auto copy = priv;
    c.change(copy);
    auto epoch = t.b.epoch();
    auto r = t.b.process(mls::MlsMessage{1, copy});
    EXPECT_FALSE(r) << c.why;
    EXPECT_EQ(t.b.epoch(), epoch);
  }
  EXPECT_EQ(util::to_string(open_app(t.b, msg)), "payload") << "the intact message still opens";

  // Bytes cut anywhere are refused by the decoder.
  auto bytes = mls::tls::encode(msg);
  for (std::size_t len = 0; len < bytes.size(); len += 7)
    EXPECT_FALSE(mls::tls::decode<mls::MlsMessage>(util::ByteView(bytes).first(len)));

  // A member signing with someone else's key: Carol's content under Alice's leaf index.
  mls::FramedContent fc;
  fc.group_id = t.b.group_id();
  fc.epoch = t.b.epoch();
  fc.sender = mls::Sender{mls::SenderType::member, 0};
  fc.content = Bytes{1, 2, 3};
  auto forged = mls::sign_framed_content(t.carol.suite, mls::WireFormat::private_message, fc, t.b.group_context(),
                                         t.carol.signer.private_key.view());
  ASSERT_TRUE(forged);
  EXPECT_FALSE(mls::verify_framed_content(t.carol.suite, *forged, t.b.group_context(), t.alice.signer.public_key));
}

TEST(Group, CommitsFromOutsidersOrWithBadTagsAreRefused) {
  mls::GroupConfig config;
  config.encrypt_handshake = false;  // public commits, so they can be altered in transit
  ThreeMembers t(config);
  auto commit = t.a.commit({});
  ASSERT_TRUE(commit);
  auto pub = std::get<mls::PublicMessage>(commit->commit.message);

  auto bad_tag = pub;
  bad_tag.auth.confirmation_tag[0] ^= 1;
  auto non_member = pub;
  non_member.content.sender.index = 7;
  auto external = pub;
  external.content.sender = mls::Sender{mls::SenderType::new_member_commit, 0};
  auto forged_sig = pub;
  forged_sig.auth.signature[10] ^= 1;
  auto stale = pub;
  stale.content.epoch -= 1;
  for (auto* m : {&bad_tag, &non_member, &external, &forged_sig, &stale}) {
    auto r = t.b.process(mls::MlsMessage{1, *m});
    EXPECT_FALSE(r);
    EXPECT_EQ(t.b.epoch(), 1u);
  }
  apply(t.b, commit->commit);
  EXPECT_EQ(t.b.epoch(), 2u);

  mls::GroupConfig strict;
  strict.require_encrypted_handshake = true;
  ThreeMembers s(strict);
  auto plain = s.a.commit({});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(std::holds_alternative<mls::PrivateMessage>(plain->commit.message));
  EXPECT_FALSE(s.b.process(mls::MlsMessage{1, pub})) << "public handshake refused when encryption is required";
}

TEST(Group, InvalidProposalsInCommitsAreRefused) {
  ThreeMembers t;
  Client dave("dave");
  auto kd = dave.key_package();
  struct Case {
    const char* why;
    std::vector<mls::Proposal> proposals;
  } cases[] = {
      {"remove of a blank leaf", {mls::Proposal{mls::Remove{9}}}},
      {"committer removes itself", {mls::Proposal{mls::Remove{0}}}},
      {"same leaf removed twice", {mls::Proposal{mls::Remove{1}}, mls::Proposal{mls::Remove{1}}}},
      {"same key package added twice", {mls::Proposal{mls::Add{kd.key_package}}, mls::Proposal{mls::Add{kd.key_package}}}},
      {"existing member added again", {mls::Proposal{mls::Add{t.bob.key_package().key_package}}}},
      {"unsupported proposal type", {mls::Proposal{mls::GroupContextExtensions{}}}},
  };
  for (const auto& c : cases) {
    mls::CommitOptions o;
    o.proposals = c.proposals;
    EXPECT_FALSE(t.a.commit(o)) << c.why;
    EXPECT_FALSE(t.a.has_pending_commit()) << c.why;
  }
  auto tampered = kd.key_package;
  tampered.init_key[0] ^= 1;
  mls::CommitOptions o;
  o.proposals = {mls::Proposal{mls::Add{tampered}}};
  EXPECT_FALSE(t.a.commit(o)) << "key package with a broken signature";
}

// What every member of an epoch holds: the secret tree and the sender data
// secret, read out of a member's saved state as an insider would use them.
struct InsiderSecrets {
  mls::SecretTree tree;
  util::SecretBytes sender_data_secret;
};
InsiderSecrets insider_secrets(const mls::Group& g) {
  auto bytes = g.serialize();
  mls::tls::Reader r(bytes.view());
  auto suite = *mls::CipherSuite::from_id(r.u16());
  auto config = mls::GroupConfig::decode(r);
  (void)mls::GroupContext::decode(r);
  (void)mls::RatchetTree::decode(r);
  (void)mls::TreePrivateKeys::decode(r);
  (void)r.opaque();  // signature key
  (void)r.u8();
  (void)r.opaque();  // init secret
  auto sender_data = r.opaque();
  for (int i = 0; i < 3; ++i) (void)r.opaque();
  auto tree = mls::SecretTree::decode(r, suite, config.ratchet);
  EXPECT_TRUE(r.ok()) << r.error();
  return {std::move(tree), util::SecretBytes::take(sender_data)};
}

// Carol, a member, encrypts content for Alice's leaf at a generation far
// ahead, correctly, and signs it with her own key. Bob refuses it, and
// Alice's genuine messages (generations 0 and 1) still open for him, also
// after he saved and reloaded his state.
TEST(Group, ForgedSenderDoesNotBurnAnotherMembersRatchet) {
  for (auto type : {mls::ContentType::application, mls::ContentType::proposal}) {
    ThreeMembers t;
    auto secrets = insider_secrets(t.c);
    auto ratchet = type == mls::ContentType::application ? mls::RatchetType::application : mls::RatchetType::handshake;
    ASSERT_TRUE(secrets.tree.get(0, ratchet, 998));  // the forger's next send for leaf 0 is generation 999
    mls::FramedContent fc;
    fc.group_id = t.c.group_id();
    fc.epoch = t.c.epoch();
    fc.sender = mls::Sender{mls::SenderType::member, 0};
    if (type == mls::ContentType::application)
      fc.content = Bytes{1, 2, 3};
    else
      fc.content = mls::Proposal{mls::Remove{1}};
    auto signed_content = mls::sign_framed_content(t.carol.suite, mls::WireFormat::private_message, fc,
                                                   t.c.group_context(), t.carol.signer.private_key.view());
    ASSERT_TRUE(signed_content);
    auto forged = mls::protect_private(t.carol.suite, *signed_content, secrets.tree,
                                       secrets.sender_data_secret.view(), 0);
    ASSERT_TRUE(forged) << forged.error();
    auto refused = t.b.process(mls::MlsMessage{1, *forged});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "message signature is invalid");

    auto first = *t.a.encrypt_application(util::as_bytes("first"));
    EXPECT_EQ(util::to_string(open_app(t.b, first)), "first");
    auto reloaded = mls::Group::deserialize(t.b.serialize().view());
    ASSERT_TRUE(reloaded);
    auto second = *t.a.encrypt_application(util::as_bytes("second"));
    EXPECT_EQ(util::to_string(open_app(*reloaded, second)), "second");
    if (type == mls::ContentType::proposal) {
      auto proposal = t.a.propose(mls::Proposal{mls::Remove{2}});
      ASSERT_TRUE(proposal);
      auto p = reloaded->process(round_trip(*proposal));
      EXPECT_TRUE(p) << p.error();
    }
  }
}

TEST(Group, StateSurvivesSaveAndLoadAndKeyPackagesAreUsedOnce) {
  Client alice("alice"), bob("bob");
  auto a = mls::Group::create(alice.suite, {}, alice.credential, alice.signer, {}, {});
  ASSERT_TRUE(a);
  mls::InMemoryStorage bob_store;
  auto kb = bob.key_package();
  ASSERT_TRUE(mls::store_key_package(bob_store, bob.suite, kb));
  mls::CommitOptions add;
  add.proposals = {mls::Proposal{mls::Add{kb.key_package}}};
  auto commit = a->commit(add);
  ASSERT_TRUE(commit);
  ASSERT_TRUE(a->merge_pending_commit());
  const auto& welcome = std::get<mls::Welcome>(commit->welcome->message);
  auto b = mls::Group::join_from_storage(welcome, bob_store);
  ASSERT_TRUE(b) << b.error();
  EXPECT_FALSE(mls::Group::join_from_storage(welcome, bob_store)) << "the key package was consumed";

  auto m1 = *a->encrypt_application(util::as_bytes("one"));
  ASSERT_TRUE(b->save(bob_store));
  auto restored = mls::Group::load(bob_store, b->group_id());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(util::to_string(open_app(*restored, m1)), "one");
  auto update = a->commit({});
  ASSERT_TRUE(a->merge_pending_commit());
  apply(*restored, update->commit);
  EXPECT_EQ(restored->epoch_authenticator(), a->epoch_authenticator());

  auto blob = restored->serialize();
  for (std::size_t len : {std::size_t{0}, blob.size() / 2, blob.size() - 1})
    EXPECT_FALSE(mls::Group::deserialize(blob.view().first(len)));
}

TEST(Group, JoinRefusesWelcomesItCannotTrust) {
  Client alice("alice"), bob("bob");
  auto a = mls::Group::create(alice.suite, {}, alice.credential, alice.signer, {}, {});
  auto kb = bob.key_package();
  mls::CommitOptions add;
  add.proposals = {mls::Proposal{mls::Add{kb.key_package}}};
  auto commit = a->commit(add);
  ASSERT_TRUE(commit);
  auto welcome = std::get<mls::Welcome>(commit->welcome->message);

  auto other = bob.key_package();
  EXPECT_FALSE(mls::Group::join(welcome, other)) << "no secrets for this key package";
  auto bad_info = welcome;
  bad_info.encrypted_group_info[4] ^= 1;
  EXPECT_FALSE(mls::Group::join(bad_info, kb)) << "tampered group info";
  auto bad_secrets = welcome;
  bad_secrets.secrets[0].encrypted_group_secrets.ciphertext[0] ^= 1;
  EXPECT_FALSE(mls::Group::join(bad_secrets, kb)) << "tampered group secrets";
  mls::GroupConfig no_tree;
  no_tree.ratchet_tree_extension = false;
  auto plain = mls::Group::create(alice.suite, {}, alice.credential, alice.signer, {}, {}, no_tree);
  auto commit2 = plain->commit(add);
  ASSERT_TRUE(commit2);
  EXPECT_FALSE(mls::Group::join(std::get<mls::Welcome>(commit2->welcome->message), kb)) << "no ratchet tree";
  EXPECT_TRUE(mls::Group::join(welcome, kb));
}

}  // namespace
