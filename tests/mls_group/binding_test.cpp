// Members bound to their DIDs, and membership commits only from authorised
// members. Each case performs an attack the group layer must refuse.
#include <gtest/gtest.h>

#include "fixture.h"
#include "mls/group/lifetime.h"

namespace qor::mls::testing {
namespace {

using Kind = MlsError::Kind;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A key package made with the MLS library directly, as an attacker would:
// any credential bytes, signed by a fresh signature key of the attacker's.
::mls::KeyPackage raw_key_package(const QorCredential& credential, const clock::Clock& clk) {
  const auto& suite = ::mls::CipherSuite::default_suite();
  auto signer = suite.generate_signature_key_pair();
  ::mls::LeafNodeOptions leaf;
  leaf.capabilities.extensions = {QOR_WRAPPING_KEY_EXTENSION_TYPE, QOR_CONTEXT_PARAMS_EXTENSION_TYPE};
  leaf.lifetime = lifetime::lifetime_window(clk.now_secs());
  auto bundle = ::mls::create_key_package(suite, ::mls::Credential::basic(*credential.to_bytes()), signer, leaf);
  EXPECT_TRUE(bundle) << bundle.error();
  return bundle->key_package;
}

// `cred` bound to `signature_key` by the DID key of `signer_name` (an attacker
// signing for someone else's DID with her own key).
QorCredential bound_by(QorCredential credential, util::ByteView signature_key, const std::string& signer_name) {
  auto preimage = credential::member_binding_preimage(credential.did, credential.signing_key_id, signature_key);
  auto sig = test_keys()->sign_binding("did:dht:z" + signer_name, did::SigningKeyId::Active, *preimage);
  EXPECT_TRUE(sig);
  util::Bytes binding{credential::MEMBER_BINDING_VERSION};
  binding.insert(binding.end(), sig->begin(), sig->end());
  credential.binding = binding;
  return credential;
}

// A raw key package whose credential is bound to its own signature key by
// the active key of `signer_name`.
::mls::KeyPackage raw_bound_by(const QorCredential& credential, const std::string& signer_name,
                               const clock::Clock& clk) {
  const auto& suite = ::mls::CipherSuite::default_suite();
  auto signer = suite.generate_signature_key_pair();
  ::mls::LeafNodeOptions leaf;
  leaf.capabilities.extensions = {QOR_WRAPPING_KEY_EXTENSION_TYPE, QOR_CONTEXT_PARAMS_EXTENSION_TYPE};
  leaf.lifetime = lifetime::lifetime_window(clk.now_secs());
  auto bound = bound_by(credential, signer.public_key, signer_name);
  auto bundle = ::mls::create_key_package(suite, ::mls::Credential::basic(*bound.to_bytes()), signer, leaf);
  EXPECT_TRUE(bundle) << bundle.error();
  return bundle->key_package;
}

std::string named_member(const Member& m) {
  auto c = QorCredential::from_bytes(m.credential.identity);
  return c ? c->did : std::string();
}

// Adds a key package to `g` with the library alone, skipping every check of the
// group layer (a member whose software does not check); returns the commit.
util::Bytes add_unchecked(QorMlsGroup& g, const ::mls::KeyPackage& kp) {
  ::mls::CommitOptions options;
  options.proposals.push_back(::mls::Proposal{::mls::Add{kp}});
  options.include_cached = false;
  auto commit = (*g.inner())->commit(options);
  EXPECT_TRUE(commit) << commit.error();
  EXPECT_TRUE((*g.inner())->merge_pending_commit());
  g.mark_changed();
  return wire(commit->commit);
}

class BindingTest : public ::testing::Test {
 protected:
  clock::ManualClock clk{T0 * 1000};
  QorMlsGroup alice = authorised(must(create_group_with_context(cred("alice"), wkey(1), TestContext{"r"}, clk, keys())));
  QorMlsGroup bob = invite(alice, "bob", clk);
  std::string mallory_did = cred("mallory").did;
  std::string bob_did = cred("bob").did;
};

// Key packages that must not enter as Bob: refused by add_member and by
// check_key_package, and, when a careless member adds them anyway, by the
// other members receiving that commit.
TEST_F(BindingTest, KeyPackagesNotBoundToTheDidAreRefusedEverywhere) {
  auto genuine = must(generate_key_package_with_context_params(cred("bob"), std::nullopt, clk, binder()));
  auto genuine_cred = *QorCredential::from_bytes(genuine.bundle.key_package.leaf_node.credential.identity);
  auto unbound = cred("bob");
  auto mallory_key_package = must(generate_key_package_with_context_params(cred("mallory"), std::nullopt, clk, binder()))
                                 .bundle.key_package;

  struct Case {
    std::string name;
    ::mls::KeyPackage key_package;
    std::string added_as;
    std::string error_part;
  };
  std::vector<Case> cases;
  cases.push_back({"no binding (an old credential)", raw_key_package(unbound, clk), bob_did, "missing"});
  // Bob's published binding copied into Mallory's key package.
  cases.push_back({"binding of another signature key", raw_key_package(genuine_cred, clk), bob_did,
                   "signature does not verify"});
  cases.push_back({"bound by another DID's key", raw_bound_by(unbound, "mallory", clk), bob_did,
                   "signature does not verify"});
  // Signed with Bob's active key while naming his agent key.
  auto as_agent = cred("bob", did::SigningKeyId::Agent);
  cases.push_back({"bound by the DID's other key", raw_bound_by(as_agent, "bob", clk), bob_did,
                   "signature does not verify"});
  {
    auto bad_version = genuine_cred;
    (*bad_version.binding)[0] = 2;
    cases.push_back({"unknown binding version", raw_key_package(bad_version, clk), bob_did, "unsupported version 2"});
  }
  {
    auto unknown = genuine_cred;
    unknown.did = "did:dht:zunknown";
    cases.push_back({"DID the resolver does not know", raw_key_package(unknown, clk), "did:dht:zunknown", "not resolved"});
  }
  cases.push_back({"a genuine key package of Mallory added as Bob", mallory_key_package, bob_did, ""});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The raw key packages sign their leaves with a key of their own, so the
    // binding of a copied credential does not verify for them.
    auto checked = check_key_package(c.key_package, c.added_as, resolver().get());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), Kind::InvalidCredential);
    EXPECT_TRUE(contains(checked.error().text(), c.error_part)) << checked.error().text();

    auto epoch = *alice.epoch();
    auto added = add_member(alice, c.added_as, c.key_package, clk);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), Kind::InvalidCredential);
    EXPECT_EQ(*alice.epoch(), epoch);
  }
  // The genuine one passes, and only as Bob.
  EXPECT_TRUE(check_key_package(genuine.bundle.key_package, bob_did, resolver().get()));
  EXPECT_FALSE(check_key_package(genuine.bundle.key_package, mallory_did, resolver().get()));
  EXPECT_FALSE(check_key_package(genuine.bundle.key_package, bob_did, nullptr));

  // A member that adds one anyway: the others refuse the commit.
  for (std::size_t i = 0; i + 1 < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto a = authorised(must(create_group_with_context(cred("alice"), wkey(1), TestContext{"r"}, clk, keys())));
    auto carol = invite(a, "carol", clk);
    auto commit = add_unchecked(a, cases[i].key_package);
    auto r = encrypt::decrypt_with_sender_did(carol, commit, clk);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::CommitProcessingFailed);
    EXPECT_EQ(*carol.epoch(), 1u);
  }
}

// A Welcome whose tree holds a leaf without a valid binding is refused.
TEST_F(BindingTest, JoinRefusesATreeWithAnUnboundLeaf) {
  (void)add_unchecked(alice, raw_key_package(cred("mallory"), clk));
  auto kp = must(generate_key_package_with_context_params(cred("carol"), std::nullopt, clk, binder()));
  auto added = must(add_member(alice, named(kp.bundle.key_package), kp.bundle.key_package, clk));
  auto joined = join_group_from_bytes(wire(added.welcome), std::move(kp.storage), std::move(kp.signer), resolver());
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().kind(), Kind::WelcomeFailed);
  EXPECT_TRUE(contains(joined.error().text(), "leaf 2: invalid credential: member binding of did:dht:zmallory: missing"))
      << joined.error().text();
}

// A member replacing its leaf (update path or update proposal) must bind the
// new leaf too.
TEST_F(BindingTest, AnUpdatedLeafWithoutBindingIsRefused) {
  util::Bytes c1;
  QorMlsGroup carol = invite(alice, "carol", clk, std::nullopt, &c1);
  receive(bob, c1, clk);
  // Bob proposes a new leaf for himself with an unbound credential; Alice's
  // library commits it by reference.
  auto* bg = *bob.inner();
  auto unbound = cred("bob");
  auto proposal_leaf = *bg->tree().leaf(bg->own_leaf());
  proposal_leaf.encryption_key = bg->cipher_suite().generate_hpke_key_pair().public_key;
  proposal_leaf.credential = ::mls::Credential::basic(*unbound.to_bytes());
  proposal_leaf.leaf_node_source = ::mls::LeafNodeSource::update;
  proposal_leaf.parent_hash.clear();
  proposal_leaf.lifetime = {};
  ASSERT_TRUE(proposal_leaf.sign(bg->cipher_suite(), (*bob.signer_key_pair())->private_key().view(), bg->group_id(),
                                 bg->own_leaf()));
  auto proposal = bg->propose(::mls::Proposal{::mls::Update{proposal_leaf}});
  ASSERT_TRUE(proposal);
  ASSERT_TRUE((*alice.inner())->process(*proposal));
  ASSERT_TRUE((*carol.inner())->process(*proposal));
  auto commit = (*alice.inner())->commit(::mls::CommitOptions{});
  ASSERT_TRUE(commit);
  auto r = encrypt::decrypt_with_sender_did(carol, wire(commit->commit), clk);
  ASSERT_FALSE(r);
  EXPECT_TRUE(contains(r.error().text(), "leaf 1: invalid credential: member binding of did:dht:zbob: missing"))
      << r.error().text();
  EXPECT_EQ(*carol.epoch(), 2u);
}

// Membership commits: only an authorised committer; one DID, one leaf;
// removing a DID removes all its leaves.
TEST(MembershipTest, CommitsNeedAnAuthorisedCommitter) {
  clock::ManualClock clk{T0 * 1000};
  const std::string bob_did = cred("bob").did;
  struct Case {
    std::string name;
    std::function<util::Bytes(QorMlsGroup& bob)> commit;
    std::string error_part;
  };
  std::vector<Case> cases = {
      {"Bob removes Alice",
       [&](QorMlsGroup& bob) { return wire(must(remove_member(bob, 0)).commit); },
       "membership change by did:dht:zbob refused: role observer lacks members:remove"},
      {"Bob adds a second leaf of his own",
       [&](QorMlsGroup& bob) {
         auto kp = must(generate_key_package_with_context_params(cred("bob"), std::nullopt, clk, binder()));
         return add_unchecked(bob, kp.bundle.key_package);
       },
       "membership change by did:dht:zbob refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto alice = authorised(must(create_group_with_context(cred("alice"), wkey(1), TestContext{"r"}, clk, keys())));
    QorMlsGroup bob = invite(alice, "bob", clk);
    util::Bytes c1;
    QorMlsGroup carol = invite(alice, "carol", clk, std::nullopt, &c1);
    receive(bob, c1, clk);
    auto refusing = std::make_shared<FixedAuthoriser>();
    refusing->refusal = "role observer lacks members:remove";
    carol.set_membership_authoriser(refusing);

    auto r = encrypt::decrypt_with_sender_did(carol, c.commit(bob), clk);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Kind::CommitProcessingFailed);
    EXPECT_TRUE(contains(r.error().text(), c.error_part)) << r.error().text();
    EXPECT_EQ(*carol.epoch(), 2u);
    ASSERT_EQ(refusing->seen.size(), 1u);
    EXPECT_EQ(refusing->seen[0].committer_did, bob_did);
    if (refusing->seen[0].removed_dids.empty())
      EXPECT_EQ(refusing->seen[0].added_dids, std::vector<std::string>{bob_did});
    else
      EXPECT_EQ(refusing->seen[0].removed_dids, std::vector<std::string>{"did:dht:zalice"});

    // The same commit from Alice's side of things: a self-update needs no
    // authorisation, and without an authoriser membership commits are refused.
    if (c.name == "Bob removes Alice") continue;
    QorMlsGroup dave_owner = authorised(must(create_group_with_context(cred("alice"), wkey(1), TestContext{"r"}, clk, keys())));
    QorMlsGroup erin = invite(dave_owner, "erin", clk);
    erin.set_membership_authoriser(refusing);
    auto update = must(ratchet::propose_update_with_wrapping_key(dave_owner, wkey(7)));
    EXPECT_TRUE(encrypt::decrypt_with_sender_did(erin, wire(update), clk));
    erin.set_membership_authoriser(nullptr);
    auto kp = must(generate_key_package_with_context_params(cred("frank"), std::nullopt, clk, binder()));
    auto added = must(add_member(dave_owner, named(kp.bundle.key_package), kp.bundle.key_package, clk));
    auto none = encrypt::decrypt_with_sender_did(erin, wire(added.commit), clk);
    ASSERT_FALSE(none);
    EXPECT_TRUE(contains(none.error().text(), "no membership authoriser")) << none.error().text();
  }
}

TEST_F(BindingTest, OneDidHoldsOneLeaf) {
  util::Bytes c1;
  QorMlsGroup carol = invite(alice, "carol", clk, std::nullopt, &c1);
  receive(bob, c1, clk);
  // add_member refuses a DID that already holds a leaf.
  auto second = must(generate_key_package_with_context_params(cred("bob"), std::nullopt, clk, binder()));
  auto r = add_member(alice, bob_did, second.bundle.key_package, clk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "add member failed: did:dht:zbob already holds leaf 1");
  // Another member's commit that gives Bob a second leaf is refused even when authorised.
  auto commit = add_unchecked(alice, second.bundle.key_package);
  auto got = encrypt::decrypt_with_sender_did(carol, commit, clk);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "commit processing failed: did:dht:zbob would hold two leaves (1 and 3)");

  // Removing a DID removes every leaf naming it (here the two Bob leaves a
  // careless member made).
  auto removed = remove_member_did(alice, bob_did);
  ASSERT_TRUE(removed);
  ASSERT_TRUE(*removed);
  auto members = *alice.members();
  for (const auto& m : members) EXPECT_NE(named_member(m), bob_did);
  EXPECT_EQ(members.size(), 2u);
  // Nothing left to remove: no commit.
  auto again = remove_member_did(alice, bob_did);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

}  // namespace
}  // namespace qor::mls::testing
