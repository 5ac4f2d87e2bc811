#include <gtest/gtest.h>

#include "fixture.h"

namespace qor::mls::testing {
namespace {

using Kind = MlsError::Kind;

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class MalformedTest : public ::testing::Test {
 protected:
  clock::ManualClock clk{T0 * 1000};
  QorMlsGroup alice = authorised(must(create_group_with_context(cred("alice"), wkey(1), TestContext{"r"}, clk, keys())));
  QorMlsGroup bob = invite(alice, "bob", clk);
};

TEST_F(MalformedTest, JoinRefusesWhatIsNotAWelcomeForUs) {
  auto kp = must(generate_key_package_with_context_params(cred("carol"), std::nullopt, clk, binder()));
  auto added = must(add_member(alice, named(kp.bundle.key_package), kp.bundle.key_package, clk));
  auto welcome = wire(added.welcome);

  auto not_welcome = join_group_from_bytes(wire(added.commit), std::make_unique<::mls::InMemoryStorage>(),
                                           EagerDropSigner::generate(), resolver());
  ASSERT_FALSE(not_welcome);
  EXPECT_EQ(not_welcome.error().text(), "welcome processing failed: message is not a Welcome");

  for (std::size_t n : {std::size_t{0}, std::size_t{3}, welcome.size() / 2, welcome.size() - 1}) {
    auto r = join_group_from_bytes(util::ByteView(welcome).first(n), std::make_unique<::mls::InMemoryStorage>(),
                                   EagerDropSigner::generate(), resolver());
    ASSERT_FALSE(r);
    EXPECT_TRUE(starts_with(r.error().text(), "welcome processing failed: deserializing welcome: ")) << r.error().text();
  }

  // Another member's key store holds no key package of this Welcome.
  auto other = must(generate_key_package_with_context_params(cred("dave"), std::nullopt, clk, binder()));
  auto wrong_store = join_group_from_bytes(welcome, std::move(other.storage), std::move(other.signer), resolver());
  ASSERT_FALSE(wrong_store);
  EXPECT_EQ(wrong_store.error().kind(), Kind::WelcomeFailed);

  // A tampered encrypted GroupInfo.
  auto tampered = welcome;
  tampered[tampered.size() - 5] ^= 0x01;
  auto kp_copy = std::make_unique<::mls::InMemoryStorage>();
  for (const auto& [k, v] : kp.storage->entries()) (void)kp_copy->put(k, v.view());
  auto bad = join_group_from_bytes(tampered, std::move(kp_copy), EagerDropSigner(kp.signer.key_pair()), resolver());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Kind::WelcomeFailed);

  // The genuine one, with another signer than the key package's, is refused too.
  auto kp_copy2 = std::make_unique<::mls::InMemoryStorage>();
  for (const auto& [k, v] : kp.storage->entries()) (void)kp_copy2->put(k, v.view());
  auto mismatched = join_group_from_bytes(welcome, std::move(kp_copy2), EagerDropSigner::generate(), resolver());
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(mismatched.error().kind(), Kind::WelcomeFailed);

  EXPECT_TRUE(join_group_from_bytes(welcome, std::move(kp.storage), std::move(kp.signer), resolver()));
}

TEST_F(MalformedTest, DecryptRefusesNonGroupMessages) {
  auto kp = must(generate_key_package_with_context_params(cred("carol"), std::nullopt, clk, binder()));
  auto added = must(add_member(alice, named(kp.bundle.key_package), kp.bundle.key_package, clk));
  auto r = encrypt::decrypt_with_sender_did(bob, wire(added.welcome), clk);
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error().text(), "decryption failed: extracting protocol message: ")) << r.error().text();

  auto kp_message = wire(::mls::MlsMessage{::mls::PROTOCOL_VERSION_MLS10, kp.bundle.key_package});
  r = encrypt::decrypt_with_sender_did(bob, kp_message, clk);
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error().text(), "decryption failed: extracting protocol message: "));

  r = encrypt::decrypt_with_sender_did(bob, util::to_bytes("not mls at all"), clk);
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error().text(), "decryption failed: deserializing ciphertext: ")) << r.error().text();
}

TEST_F(MalformedTest, TruncatedOrTamperedMessagesAreRefusedAndChangeNothing) {
  auto message = send(alice, "payload");
  for (std::size_t n = 0; n < message.size(); ++n) {
    auto r = encrypt::decrypt_with_sender_did(bob, util::ByteView(message).first(n), clk);
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().kind(), Kind::DecryptionFailed);
  }
  for (std::size_t i = 0; i < message.size(); ++i) {
    auto flipped = message;
    flipped[i] ^= 0x40;
    auto r = encrypt::decrypt_with_sender_did(bob, flipped, clk);
    if (r) {
      // Only a change the framing ignores could still read, and then as the original.
      EXPECT_EQ(text_of(*r), "payload") << i;
    } else {
      EXPECT_EQ(r.error().kind(), Kind::DecryptionFailed) << i;
    }
  }
  EXPECT_EQ(*bob.epoch(), 1u);

  // A truncated or tampered commit leaves the receiver where it was.
  util::Bytes commit;
  QorMlsGroup carol = invite(alice, "carol", clk, std::nullopt, &commit);
  for (std::size_t n : {std::size_t{1}, commit.size() / 3, commit.size() - 1}) {
    auto r = encrypt::decrypt_with_sender_did(bob, util::ByteView(commit).first(n), clk);
    ASSERT_FALSE(r);
  }
  auto tampered = commit;
  tampered[tampered.size() - 20] ^= 0x01;
  EXPECT_FALSE(encrypt::decrypt_with_sender_did(bob, tampered, clk));
  EXPECT_EQ(*bob.epoch(), 1u);
  EXPECT_TRUE(encrypt::decrypt_with_sender_did(bob, commit, clk));
  EXPECT_EQ(*bob.epoch(), 2u);
}

TEST_F(MalformedTest, ReplayedAndOutOfEpochMessagesAreRefused) {
  auto message = send(alice, "once");
  EXPECT_EQ(text_of(receive(bob, message, clk)), "once");
  auto replay = encrypt::decrypt_with_sender_did(bob, message, clk);
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().kind(), Kind::DecryptionFailed);

  // Three epochs later the message's epoch is no longer kept.
  auto old = send(alice, "old");
  for (int i = 0; i < 3; ++i)
    receive(bob, wire(must(ratchet::propose_update_with_wrapping_key(alice, wkey(static_cast<std::uint8_t>(i))))), clk);
  EXPECT_EQ(*bob.epoch(), 4u);
  auto stale = encrypt::decrypt_with_sender_did(bob, old, clk);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), Kind::DecryptionFailed);

  // A message of a group bob is not in.
  auto stranger = authorised(must(create_group_with_context(cred("mallory"), wkey(9), TestContext{"r"}, clk, keys())));
  auto foreign = encrypt::decrypt_with_sender_did(bob, send(stranger, "hi"), clk);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind(), Kind::DecryptionFailed);
  EXPECT_EQ(*bob.epoch(), 4u);
}

TEST_F(MalformedTest, CommitFromARemovedMemberIsRefused) {
  util::Bytes c1;
  QorMlsGroup carol = invite(alice, "carol", clk, std::nullopt, &c1);
  receive(bob, c1, clk);
  auto removed = must(remove_member(alice, 1));
  receive(carol, wire(removed.commit), clk);
  // Bob has not processed his removal and commits at the old epoch.
  auto rogue = must(ratchet::propose_update_with_wrapping_key(bob, wkey(0x66)));
  auto r = encrypt::decrypt_with_sender_did(carol, wire(rogue), clk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::DecryptionFailed);
  EXPECT_EQ(*carol.epoch(), 3u);
  EXPECT_EQ(carol.members()->size(), 2u);
  // And his application messages of the new epoch cannot exist: he has no keys for it.
  EXPECT_FALSE(encrypt::decrypt_with_sender_did(carol, send(bob, "ghost"), clk));
}

TEST_F(MalformedTest, ForgedKeyPackageIsRefusedBeforeTheGroupChanges) {
  auto kp = must(generate_key_package_with_context_params(cred("carol"), std::nullopt, clk, binder()));
  auto forged = kp.bundle.key_package;
  forged.signature[0] ^= 0x01;
  auto r = add_member(alice, named(forged), forged, clk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "add member failed: key package validation: key package signature is invalid");

  // A leaf credential swapped after signing breaks the leaf signature.
  auto swapped = kp.bundle.key_package;
  swapped.leaf_node.credential = ::mls::Credential::basic(*cred("alice").to_bytes());
  r = add_member(alice, named(swapped), swapped, clk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::AddMemberFailed);
  EXPECT_EQ(*alice.epoch(), 1u);

  auto decoded = decode_key_package(::mls::tls::encode(kp.bundle.key_package));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, kp.bundle.key_package);
  EXPECT_FALSE(decode_key_package(util::to_bytes("xx")));
}

// Bob proposes an update of his own leaf carrying `credential`; alice commits
// it by reference; returns what carol makes of alice's commit.
tl::expected<encrypt::DecryptedContent, MlsError> commit_bob_update(const QorCredential& credential) {
  clock::ManualClock clk{T0 * 1000};
  auto alice = authorised(must(create_group_with_context(cred("alice"), wkey(1), TestContext{"r"}, clk, keys())));
  QorMlsGroup bob = invite(alice, "bob", clk);
  util::Bytes c1;
  QorMlsGroup carol = invite(alice, "carol", clk, std::nullopt, &c1);
  receive(bob, c1, clk);

  auto* bg = *bob.inner();
  const auto& suite = bg->cipher_suite();
  ::mls::LeafNode leaf = *bg->tree().leaf(bg->own_leaf());
  leaf.encryption_key = suite.generate_hpke_key_pair().public_key;
  auto bound = credential::bind_credential(credential, leaf.signature_key, binder());
  EXPECT_TRUE(bound);
  leaf.credential = ::mls::Credential::basic(*bound->to_bytes());
  leaf.leaf_node_source = ::mls::LeafNodeSource::update;
  leaf.parent_hash.clear();
  leaf.lifetime = {};
  EXPECT_TRUE(leaf.sign(suite, (*bob.signer_key_pair())->private_key().view(), bg->group_id(), bg->own_leaf()));
  auto proposal = bg->propose(::mls::Proposal{::mls::Update{leaf}});
  EXPECT_TRUE(proposal);
  // The libraries of alice and carol keep it, so alice's commit can refer to it.
  EXPECT_TRUE((*alice.inner())->process(*proposal));
  EXPECT_TRUE((*carol.inner())->process(*proposal));
  auto commit = (*alice.inner())->commit(::mls::CommitOptions{});
  EXPECT_TRUE(commit);
  auto r = encrypt::decrypt_with_sender_did(carol, wire(commit->commit), clk);
  EXPECT_EQ(*carol.epoch(), r ? 3u : 2u);
  return r;
}

TEST(CredentialChangeTest, AMemberMayRenewItsTokenButNotTakeAnotherDid) {
  auto renewal = cred("bob", did::SigningKeyId::Agent);
  renewal.ucan_token = "new token";
  auto renewed = commit_bob_update(renewal);
  ASSERT_TRUE(renewed) << renewed.error().text();
  EXPECT_EQ(sender_of(*renewed), "did:dht:zalice");

  auto renamed = commit_bob_update(cred("alice"));
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().text(), "commit processing failed: member at leaf index 1 changed its DID");
}

TEST(CredentialToDidTest, NonBasicOrUnreadableCredentialsAreRefused) {
  ::mls::Credential x509;
  x509.credential_type = 2;
  x509.certificates.push_back({1, 2, 3});
  auto r = encrypt::credential_to_did(x509);
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error().text(), "decryption failed: extracting BasicCredential: ")) << r.error().text();

  r = encrypt::credential_to_did(::mls::Credential::basic({0x91}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error().text(), "decryption failed: parsing QorCredential: credential serialization failed: "))
      << r.error().text();
  EXPECT_EQ(*encrypt::credential_to_did(::mls::Credential::basic(*cred("x").to_bytes())), "did:dht:zx");
}

}  // namespace
}  // namespace qor::mls::testing
