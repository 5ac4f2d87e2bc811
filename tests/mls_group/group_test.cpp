#include <gtest/gtest.h>

#include "fixture.h"
#include "mls/group/wrapping_extension.h"

namespace qor::mls::testing {
namespace {

using Kind = MlsError::Kind;

class GroupTest : public ::testing::Test {
 protected:
  clock::ManualClock clk{T0 * 1000};
  QorMlsGroup alice = authorised(must(create_group_with_context(cred("alice"), wkey(0xA1), TestContext{"room"}, clk, keys())));
};

TEST_F(GroupTest, MembersJoinAndTalkBothWays) {
  EXPECT_EQ(*alice.epoch(), 0u);
  EXPECT_EQ(*alice.own_leaf_index(), 0u);
  QorMlsGroup bob = invite(alice, "bob", clk, wkey(0xB1));
  EXPECT_EQ(*alice.epoch(), 1u);
  EXPECT_EQ(*bob.epoch(), 1u);
  EXPECT_EQ(*bob.own_leaf_index(), 1u);
  EXPECT_EQ(*alice.group_id(), *bob.group_id());
  EXPECT_EQ(alice.group_id()->size(), 16u);

  auto members = *bob.members();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(*encrypt::credential_to_did(members[0].credential), "did:dht:zalice");
  EXPECT_EQ(*encrypt::credential_to_did(members[1].credential), "did:dht:zbob");
  EXPECT_EQ(**wrapping_extension::extract_wrapping_key(members[1].extensions), wkey(0xB1));

  auto from_alice = receive(bob, send(alice, "hello bob"), clk);
  EXPECT_EQ(text_of(from_alice), "hello bob");
  EXPECT_EQ(sender_of(from_alice), "did:dht:zalice");
  auto from_bob = receive(alice, send(bob, "hello alice"), clk);
  EXPECT_EQ(text_of(from_bob), "hello alice");
  EXPECT_EQ(sender_of(from_bob), "did:dht:zbob");

  // The bound context reaches the joiner.
  auto ctx = context_extension::group_context_extension<TestContext>(bob);
  ASSERT_TRUE(ctx && *ctx);
  EXPECT_EQ((*ctx)->name, "room");

  // Both ends derive the same exporter secret.
  auto a = *alice.export_secret("qor test", util::as_bytes("c"), 32);
  auto b = *bob.export_secret("qor test", util::as_bytes("c"), 32);
  EXPECT_EQ(a.expose_copy(), b.expose_copy());
}

TEST_F(GroupTest, AJoinerCanInviteAndItsWelcomeCarriesTheTree) {
  QorMlsGroup bob = invite(alice, "bob", clk);
  auto kp = must(generate_key_package_with_context_params(cred("carol"), wkey(0xC1), clk, binder()));
  auto added = must(add_member(bob, named(kp.bundle.key_package), kp.bundle.key_package, clk));
  const auto& welcome = std::get<::mls::Welcome>(added.welcome.message);
  EXPECT_FALSE(welcome.secrets.empty());
  QorMlsGroup carol = must(join_group_from_bytes(wire(added.welcome), std::move(kp.storage), std::move(kp.signer), resolver()));

  auto merged = receive(alice, wire(added.commit), clk);
  ASSERT_TRUE(std::holds_alternative<encrypt::CommitMerged>(merged));
  EXPECT_EQ(sender_of(merged), "did:dht:zbob");
  EXPECT_EQ(*alice.epoch(), 2u);
  EXPECT_EQ(*carol.epoch(), 2u);

  auto m = send(carol, "hi all");
  EXPECT_EQ(text_of(receive(alice, m, clk)), "hi all");
  EXPECT_EQ(sender_of(receive(bob, m, clk)), "did:dht:zcarol");
}

TEST_F(GroupTest, RemoveAndSelfUpdate) {
  QorMlsGroup bob = invite(alice, "bob", clk);
  util::Bytes carol_commit;
  QorMlsGroup carol = invite(alice, "carol", clk, wkey(0xC1), &carol_commit);
  receive(bob, carol_commit, clk);

  auto removed = must(remove_member(alice, 1));
  EXPECT_EQ(*alice.epoch(), 3u);
  auto at_carol = receive(carol, wire(removed.commit), clk);
  EXPECT_TRUE(std::holds_alternative<encrypt::CommitMerged>(at_carol));
  EXPECT_EQ(carol.members()->size(), 2u);
  // The removed member learns of its removal and can no longer send.
  EXPECT_TRUE(encrypt::decrypt_with_sender_did(bob, wire(removed.commit), clk));
  auto after = encrypt::encrypt(bob, util::as_bytes("still here?"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind(), Kind::EncryptionFailed);

  auto update = must(ratchet::propose_update_with_wrapping_key(carol, wkey(0xC2)));
  EXPECT_EQ(*carol.epoch(), 4u);
  EXPECT_TRUE(std::holds_alternative<encrypt::CommitMerged>(receive(alice, wire(update), clk)));
  EXPECT_EQ(*alice.epoch(), 4u);
  auto members = *alice.members();
  auto carol_leaf = std::find_if(members.begin(), members.end(), [](const Member& m) { return m.index == 2; });
  ASSERT_NE(carol_leaf, members.end());
  EXPECT_EQ(**wrapping_extension::extract_wrapping_key(carol_leaf->extensions), wkey(0xC2));
  EXPECT_EQ(text_of(receive(carol, send(alice, "after update"), clk)), "after update");

  // Removing oneself by a commit is refused by the library.
  auto self = remove_member(alice, 0);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().kind(), Kind::RemoveMemberFailed);
  // Removing a blank leaf as well, and the epoch stays.
  auto blank = remove_member(alice, 1);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind(), Kind::RemoveMemberFailed);
  EXPECT_EQ(*alice.epoch(), 4u);
}

TEST_F(GroupTest, RestoresFromSavedStorageEntries) {
  QorMlsGroup bob = invite(alice, "bob", clk);
  receive(alice, send(bob, "before save"), clk);

  auto entries = must(bob.storage_entries());
  auto group_id = *bob.group_id();
  auto seed = (*bob.signer_key_pair())->private_key().expose_copy();
  EXPECT_EQ(entries.size(), 2u);  // the group state and the signer

  auto restored = load_group(storage_from_entries(entries), must(EagerDropSigner::from_private_key(seed)), group_id, resolver());
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(*restored->epoch(), 1u);
  EXPECT_EQ(*restored->own_leaf_index(), 1u);
  EXPECT_EQ(text_of(receive(*restored, send(alice, "after restore"), clk)), "after restore");
  EXPECT_EQ(text_of(receive(alice, send(*restored, "from restored"), clk)), "from restored");

  // The saved form follows later changes.
  auto update = must(ratchet::propose_update_with_wrapping_key(*restored, wkey(0xB2)));
  receive(alice, wire(update), clk);
  auto again = load_group(storage_from_entries(must(restored->storage_entries())),
                          must(EagerDropSigner::from_private_key(seed)), group_id, resolver());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->epoch(), 2u);

  // Another signer, or an unknown group id, is refused.
  auto wrong_signer = load_group(storage_from_entries(entries), EagerDropSigner::generate(), group_id, resolver());
  ASSERT_FALSE(wrong_signer);
  EXPECT_EQ(wrong_signer.error().kind(), Kind::StorageFailed);
  auto wrong_id = load_group(storage_from_entries(entries), must(EagerDropSigner::from_private_key(seed)),
                             util::as_bytes("no such group"), resolver());
  ASSERT_FALSE(wrong_id);
  EXPECT_EQ(wrong_id.error().text().rfind("storage error: loading group state: ", 0), 0u);
}

TEST_F(GroupTest, DestroyedGroupRefusesEverything) {
  auto kp = must(generate_key_package_with_context_params(cred("bob"), std::nullopt, clk, binder()));
  ASSERT_TRUE(destroy_group(alice));
  EXPECT_TRUE(alice.destroyed());
  const std::string text = "group has been destroyed";
  EXPECT_EQ(alice.epoch().error().text(), text);
  EXPECT_EQ(alice.own_leaf_index().error().text(), text);
  EXPECT_EQ(alice.members().error().text(), text);
  EXPECT_EQ(alice.signer_key_pair().error().text(), text);
  EXPECT_EQ(alice.inner().error().text(), text);
  EXPECT_EQ(alice.storage_entries().error().text(), text);
  EXPECT_EQ(context_extension::group_context_extension<TestContext>(alice).error().text(), text);
  EXPECT_EQ(remove_member(alice, 1).error().text(), text);
  EXPECT_EQ(ratchet::propose_update_with_wrapping_key(alice, wkey(1)).error().text(), text);
  EXPECT_EQ(add_member(alice, named(kp.bundle.key_package), kp.bundle.key_package, clk).error().text(), text);
  EXPECT_EQ(encrypt::encrypt(alice, util::as_bytes("x")).error().text(), text);
  EXPECT_EQ(encrypt::decrypt_with_sender_did(alice, util::as_bytes("x"), clk).error().text(), text);
  EXPECT_EQ(destroy_group(alice).error().text(), text);
  // The key-package checks still come first.
  clk.advance_secs(100 * 86'400);
  EXPECT_EQ(add_member(alice, named(kp.bundle.key_package), kp.bundle.key_package, clk).error().kind(), Kind::KeyPackageLifetimeInvalid);
}

TEST_F(GroupTest, GroupWithoutContextHasNoBinding) {
  auto plain = authorised(must(create_group_with_wrapping_key(cred("dave"), wkey(0xD1), clk, keys())));
  auto ctx = context_extension::group_context_extension<TestContext>(plain);
  ASSERT_TRUE(ctx);
  EXPECT_FALSE(ctx->has_value());
  EXPECT_TRUE((*plain.inner())->group_context().extensions.empty());
  // A member of an unbound group joins and talks as well.
  QorMlsGroup erin = invite(plain, "erin", clk);
  EXPECT_EQ(text_of(receive(erin, send(plain, "plain"), clk)), "plain");
}

TEST_F(GroupTest, ProposalIsReportedButNotKept) {
  QorMlsGroup bob = invite(alice, "bob", clk);
  auto proposal = (*alice.inner())->propose(::mls::Proposal{::mls::Remove{1}});
  ASSERT_TRUE(proposal);
  auto got = receive(bob, wire(*proposal), clk);
  ASSERT_TRUE(std::holds_alternative<encrypt::ProposalReceived>(got));
  EXPECT_EQ(sender_of(got), "did:dht:zalice");
  EXPECT_EQ(*bob.epoch(), 1u);
  // A commit that refers to the dropped proposal cannot be processed.
  ::mls::CommitOptions by_reference;
  auto commit = (*alice.inner())->commit(by_reference);
  ASSERT_TRUE(commit);
  auto r = encrypt::decrypt_with_sender_did(bob, wire(commit->commit), clk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::DecryptionFailed);
  EXPECT_EQ(*bob.epoch(), 1u);
}

TEST_F(GroupTest, LateMessageOfAPastEpochIsReadUnlessItsLeafChangedHands) {
  QorMlsGroup bob = invite(alice, "bob", clk);
  util::Bytes c1;
  QorMlsGroup carol = invite(alice, "carol", clk, std::nullopt, &c1);
  receive(bob, c1, clk);
  auto late_from_alice = send(alice, "late alice");
  auto late_from_bob = send(bob, "late bob");

  auto removed = must(remove_member(alice, 1));
  receive(carol, wire(removed.commit), clk);
  // Carol reads alice's message of the previous epoch, named correctly.
  auto a = receive(carol, late_from_alice, clk);
  EXPECT_EQ(text_of(a), "late alice");
  EXPECT_EQ(sender_of(a), "did:dht:zalice");

  // Dave takes bob's old leaf; bob's late message must not be named as dave's.
  util::Bytes c2;
  QorMlsGroup dave = invite(alice, "dave", clk, std::nullopt, &c2);
  EXPECT_EQ(*dave.own_leaf_index(), 1u);
  receive(carol, c2, clk);
  auto r = encrypt::decrypt_with_sender_did(carol, late_from_bob, clk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "decryption failed: sender leaf index LeafNodeIndex(1) not found in group members");
}

}  // namespace
}  // namespace qor::mls::testing
