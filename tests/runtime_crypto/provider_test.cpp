#include "runtime/crypto/mls/provider.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"
#include "protocol/crypto/key_messages.h"
#include "protocol/crypto/key_protocol.h"
#include "protocol/envelope/outer.h"
#include "runtime/crypto/mls/key_package_check.h"

namespace qor::runtime::crypto::mls::testing {
namespace {

namespace kpv = protocol::crypto::sender_keys::key_protocol_verify;

std::string err_text(const provider::Result<void>& r) { return r ? std::string("<ok>") : r.error().to_string(); }

// Alice creates a context group, Bob joins it, and each holds the other's sender key.
struct TwoMembers : ::testing::Test {
  Member alice{"alice"};
  Member bob{"bob"};
  ContextId id = ctx_id(0xab);

  void SetUp() override {
    ASSERT_TRUE(alice.provider->create_mls_group(id));
    join(alice, bob, id);
    ASSERT_TRUE(alice.provider->distribute_sender_key(id, bob.did));
    deliver_sender_key(alice, bob, id);
    ASSERT_TRUE(bob.provider->distribute_sender_key(id, alice.did));
  }

  util::Bytes seal(Member& m, const std::string& text) {
    auto sealed = m.provider->seal(id, envelope(id, m.did, text), ROUTING, 60);
    EXPECT_TRUE(sealed) << sealed.error().to_string();
    return sealed ? *sealed : util::Bytes{};
  }

  provider::Result<provider::OpenedMessage> open(Member& m, const util::Bytes& bytes) {
    return m.provider->open(id, context_key(id), bytes);
  }
};

TEST_F(TwoMembers, SealedMessagesOpenOnceAndInOrder) {
  auto first = seal(alice, "one");
  auto second = seal(alice, "two");
  EXPECT_EQ(alice.provider->summary(id)->send_sequence, 2u);

  auto opened = open(bob, first);
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto* app = std::get_if<provider::OpenedEnvelope>(&*opened);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->sender_did, alice.did);
  EXPECT_EQ(std::string(app->envelope.payload.begin(), app->envelope.payload.end()), "one");
  EXPECT_EQ(bob.provider->summary(id)->recv_sequence_tracker.at(alice.did), std::make_pair(std::uint64_t{1}, std::uint64_t{0}));

  ASSERT_TRUE(open(bob, second));
  // The MLS layer refuses a second delivery of the same ciphertext first; a
  // fresh MLS message carrying an old frame is what the sender-key floor stops.
  EXPECT_FALSE(open(bob, first));
}

// A frame that arrives after a newer one of the same sender is taken once
// (the receive road puts it back in order); the highest position stays.
TEST_F(TwoMembers, AnOlderFrameAfterANewerOneOpensOnce) {
  auto first = seal(alice, "one");
  auto second = seal(alice, "two");
  auto third = seal(alice, "three");
  ASSERT_TRUE(open(bob, third));
  auto late = open(bob, first);
  ASSERT_TRUE(late) << late.error().to_string();
  const auto& payload = std::get<provider::OpenedEnvelope>(*late).envelope.payload;
  EXPECT_EQ(std::string(payload.begin(), payload.end()), "one");
  ASSERT_TRUE(open(bob, second));
  EXPECT_EQ(bob.provider->summary(id)->recv_sequence_tracker.at(alice.did),
            std::make_pair(std::uint64_t{1}, std::uint64_t{2}));
  for (const auto* again : {&first, &second, &third}) EXPECT_FALSE(open(bob, *again));
}

// A frame sealed just before the sender rotated its key still opens, once,
// after the new key and a frame under it arrived.
TEST_F(TwoMembers, AFrameSealedBeforeARotationOpensAfterIt) {
  auto before = seal(alice, "before");
  ASSERT_TRUE(alice.provider->rotate_sender_key(id));
  deliver_sender_key(alice, bob, id);
  auto after = seal(alice, "after");
  ASSERT_TRUE(open(bob, after));
  auto late = open(bob, before);
  ASSERT_TRUE(late) << late.error().to_string();
  const auto& payload = std::get<provider::OpenedEnvelope>(*late).envelope.payload;
  EXPECT_EQ(std::string(payload.begin(), payload.end()), "before");
  EXPECT_FALSE(open(bob, before));
  // A second rotation drops the key before last.
  auto older = seal(alice, "under epoch 2");
  ASSERT_TRUE(alice.provider->rotate_sender_key(id));
  deliver_sender_key(alice, bob, id);
  ASSERT_TRUE(alice.provider->rotate_sender_key(id));
  deliver_sender_key(alice, bob, id);
  ASSERT_TRUE(open(bob, seal(alice, "under epoch 4")));
  EXPECT_FALSE(open(bob, older));
}

TEST_F(TwoMembers, ConcurrentSealsNeverShareASequenceNumber) {
  // One reader per sealing thread (Bob reads thread 0). A thread seals one
  // message after the other, so its reader opens them in that order and, after
  // each, its receive floor names the message's sequence number.
  constexpr std::size_t THREADS = 4, PER_THREAD = 10;
  std::vector<std::unique_ptr<Member>> extra;
  std::vector<Member*> readers{&bob};
  for (std::size_t t = 1; t < THREADS; ++t) {
    auto m = std::make_unique<Member>("reader" + std::to_string(t));
    auto kp = m->key_package();
    auto added = alice.provider->add_member(id, m->did, util::ByteView(kp.key_package));
    ASSERT_TRUE(added) << added.error().to_string();
    auto commit = protocol::envelope::outer::create_outer_envelope(ROUTING, std::nullopt, 60, added->commit);
    for (Member* r : readers) ASSERT_TRUE(open(*r, *commit->to_bytes()));
    auto group = m->backend->join_from_welcome(added->welcome, std::move(kp.signer_state), kp.key_package);
    ASSERT_TRUE(group) << group.error().text();
    ASSERT_TRUE(m->provider->install_joined_group(id, std::move(*group)));
    ASSERT_TRUE(alice.provider->distribute_sender_key(id, m->did));
    deliver_sender_key(alice, *m, id);
    readers.push_back(m.get());
    extra.push_back(std::move(m));
  }

  std::vector<std::vector<util::Bytes>> sealed(THREADS);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < PER_THREAD; ++i) {
        auto s = alice.provider->seal(id, envelope(id, alice.did, "x"), ROUTING, 60);
        ASSERT_TRUE(s);
        sealed[t].push_back(std::move(*s));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(alice.provider->summary(id)->send_sequence, THREADS * PER_THREAD);

  std::vector<std::uint64_t> sequences;
  for (std::size_t t = 0; t < THREADS; ++t) {
    for (const auto& bytes : sealed[t]) {
      auto opened = open(*readers[t], bytes);
      ASSERT_TRUE(opened) << "thread " << t << ": " << opened.error().to_string();
      sequences.push_back(readers[t]->provider->summary(id)->recv_sequence_tracker.at(alice.did).second);
    }
  }
  std::sort(sequences.begin(), sequences.end());
  std::vector<std::uint64_t> expected(THREADS * PER_THREAD);
  std::iota(expected.begin(), expected.end(), std::uint64_t{0});
  EXPECT_EQ(sequences, expected);  // each number once, none skipped
}

TEST_F(TwoMembers, AfterRotationTheEpochRisesAndTheSequenceContinues) {
  seal(alice, "before");
  ASSERT_TRUE(alice.provider->rotate_sender_key(id));
  auto s = alice.provider->summary(id);
  EXPECT_EQ(s->sender_key_epoch, 2u);
  EXPECT_EQ(s->pending_messages, 1u);  // one KeyResponse for Bob
  deliver_sender_key(alice, bob, id);
  auto after = seal(alice, "after");
  ASSERT_TRUE(open(bob, after));
  EXPECT_EQ(bob.provider->summary(id)->recv_sequence_tracker.at(alice.did), std::make_pair(std::uint64_t{2}, std::uint64_t{1}));
}

TEST_F(TwoMembers, SealRefusals) {
  struct Case {
    const char* name;
    protocol::envelope::inner::InnerEnvelope env;
    util::Bytes routing;
    std::string expected;
  };
  auto other = envelope(ctx_id(0xcd), alice.did, "x");
  std::vector<Case> cases = {
      {"other context", other, ROUTING,
       "crypto operation failed: inner envelope context_id does not resolve to the supplied context_id"},
      {"short routing id", envelope(id, alice.did, "x"), util::Bytes(31, 1),
       "crypto operation failed: invalid routing_id: routing_id must be 32 bytes, got 31"},
  };
  for (const auto& c : cases) {
    auto r = alice.provider->seal(id, c.env, c.routing, 60);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.expected) << c.name;
  }
  EXPECT_EQ(alice.provider->summary(id)->send_sequence, 0u);
}

TEST_F(TwoMembers, OpenRefusesAMismatchedContextStringAndGarbage) {
  auto sealed = seal(alice, "x");
  auto wrong = bob.provider->open(id, context_key(ctx_id(0x01)), sealed);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "context_id_str does not resolve to the supplied context_id");
  auto garbage = bob.provider->open(id, context_key(id), util::Bytes{0xc1});
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().text().rfind("outer envelope deserialization: ", 0), 0u);
}

TEST_F(TwoMembers, AFrameWithoutAKnownSenderKeyIsRefused) {
  // Bob's key never reached Alice.
  auto sealed = seal(bob, "x");
  auto r = open(alice, sealed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "sender key lookup failed");
}

TEST_F(TwoMembers, RemovingAMemberForgetsItsKeyAndFloor) {
  ASSERT_TRUE(open(bob, seal(alice, "x")));
  ASSERT_TRUE(bob.provider->remove_member_sender_key(id, alice.did));
  EXPECT_TRUE(bob.provider->summary(id)->recv_sequence_tracker.empty());
  auto r = open(bob, seal(alice, "y"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "sender key lookup failed");
}

TEST_F(TwoMembers, ManagementPayloadLimit) {
  auto big = alice.provider->mls_encrypt_management(id, util::Bytes(65'537, 0), ROUTING, 300);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "management payload exceeds size limit");
  auto max = alice.provider->mls_encrypt_management(id, util::Bytes(65'536, 7), ROUTING, 300);
  ASSERT_TRUE(max);
  auto opened = open(bob, *max);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::get<provider::Management>(*opened).payload.size(), 65'536u);
}

TEST_F(TwoMembers, HandshakeMessagesCarryNothing) {
  auto commit = alice.provider->advance_epoch(id);
  ASSERT_TRUE(commit) << commit.error().to_string();
  auto env = protocol::envelope::outer::create_outer_envelope(ROUTING, std::nullopt, 60, *commit);
  auto opened = open(bob, *env->to_bytes());
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_TRUE(std::holds_alternative<provider::Handshake>(*opened));
  // Both sides are at the new epoch and still talk.
  ASSERT_TRUE(open(bob, seal(alice, "after update")));
}

// Incoming keys: monotonic epochs within the advance bound, from the MLS sender only.
struct IncomingKeys : TwoMembers {
  util::Bytes response(const std::string& sender, std::uint64_t epoch, const qor::mls::group::WrappingKey& to) {
    auto key = protocol::crypto::sender_keys::SenderKey::generate();
    auto sealed = kpv::hpke_seal_sender_key(key, to, context_key(id), sender, epoch);
    kpv::SenderKeyResponse r;
    r.sender_did = sender;
    r.epoch = epoch;
    std::copy(sealed->ciphertext.begin(), sealed->ciphertext.end(), r.hpke_sealed_key.begin());
    std::copy(sealed->enc.begin(), sealed->enc.end(), r.ephemeral_pubkey.begin());
    return *kpv::SenderKeyDistributionMessage(r).to_bytes();
  }
};

TEST_F(IncomingKeys, EpochRules) {
  const auto bob_key = bob.provider->wrapping_public_key();
  auto process = [&](std::uint64_t epoch) {
    return err_text(bob.provider->process_incoming_sender_key(id, alice.did, response(alice.did, epoch, bob_key)));
  };
  // Bob holds Alice's key at epoch 1.
  EXPECT_EQ(process(1), "crypto operation failed: epoch check failed: sender key epoch not monotonic for " +
                            alice.did + ": current=1, received=1");
  EXPECT_EQ(process(1 + 1001), "crypto operation failed: epoch poisoning: claimed epoch exceeds acceptable advance");
  EXPECT_EQ(process(1 + 1000), "<ok>");
  EXPECT_EQ(process(1000), "crypto operation failed: epoch check failed: sender key epoch not monotonic for " +
                               alice.did + ": current=1001, received=1000")
      << "a key may not move backwards";
}

TEST_F(IncomingKeys, RefusalsChangeNothing) {
  const auto bob_key = bob.provider->wrapping_public_key();
  const auto alice_key = alice.provider->wrapping_public_key();
  kpv::SenderKeyRequest request;
  struct Case {
    const char* name;
    std::string mls_sender;
    util::Bytes message;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"impersonation", alice.did, response(did_of("mallory"), 2, bob_key),
       "sender DID mismatch in sender key distribution"},
      {"not a response", alice.did, *kpv::SenderKeyDistributionMessage(request).to_bytes(),
       "expected SenderKeyDistributionMessage::KeyResponse"},
      {"sealed to someone else", alice.did, response(alice.did, 2, alice_key), "HPKE open failed: "},
      {"garbage", alice.did, util::Bytes{0x01}, "deserialization failed: "},
  };
  for (const auto& c : cases) {
    auto r = bob.provider->process_incoming_sender_key(id, c.mls_sender, c.message);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text().rfind(c.expected, 0), 0u) << c.name << ": " << r.error().text();
  }
  // Alice's original key still opens her messages.
  ASSERT_TRUE(open(bob, seal(alice, "still")));
}

TEST(Provider, MissingRecordsAndActorOwnedContexts) {
  Member alice{"alice"};
  const auto id = ctx_id(9);
  alice.provider->set_actor_owned(id, true);
  auto sealed = alice.provider->seal(id, envelope(id, alice.did, "x"), ROUTING, 60);
  EXPECT_EQ(sealed.error().text(), "context state owned by actor");
  EXPECT_EQ(alice.provider->open(id, context_key(id), {}).error().text(), "context state owned by actor");
  EXPECT_EQ(alice.provider->rotate_sender_key(id).error().text(), "no MLS group for this context");
  alice.provider->set_actor_owned(id, false);
  EXPECT_EQ(alice.provider->seal(id, envelope(id, alice.did, "x"), ROUTING, 60).error().text(),
            "no MLS group for this context");
  EXPECT_EQ(alice.provider->generate_sender_key(id).error().to_string(),
            "crypto operation failed: no MLS group for this context — cannot generate sender key");
  alice.provider->destroy_mls_group(id);  // unknown: nothing happens
  EXPECT_FALSE(alice.provider->has_group(id));
}

TEST(Provider, CreatorIdentity) {
  auto clock = std::make_shared<clock::SystemClock>();
  struct Case {
    std::string did;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{"did:dht:z", true}, {"did:dht:zabc", true}, {"did:dht:a", false},
                                         {"did:dht", false}, {"", false}}) {
    auto p = MlsCryptoProvider::create(c.did, clock, member_keys(c.did));
    auto r = p->validate_creator_identity();
    EXPECT_EQ(bool(r), c.ok) << c.did;
    if (!r) {
      EXPECT_EQ(r.error().to_string(), "identity validation failed: invalid DID format");
    }
  }
  EXPECT_NE(MlsCryptoProvider::create("did:dht:zx", clock, member_keys("did:dht:zx"))->wrapping_public_key(),
            MlsCryptoProvider::create("did:dht:zx", clock, member_keys("did:dht:zx"))->wrapping_public_key());
}

TEST(Provider, BroadcastKeys) {
  Member alice{"alice"};
  const auto id = ctx_id(3);
  alice.provider->init_broadcast_key(id);
  auto first = alice.provider->broadcast_key(id);
  alice.provider->init_broadcast_key(id);
  EXPECT_NE(*alice.provider->broadcast_key(id), *first);
  alice.provider->destroy_sender_key(id);  // no record, still removes the broadcast key
  EXPECT_FALSE(alice.provider->broadcast_key(id));
}

TEST(Provider, GroupsAreNeverOverwritten) {
  Member alice{"alice"};
  Member bob{"bob"};
  const auto id = ctx_id(0x5a);
  ASSERT_TRUE(alice.provider->create_mls_group(id));
  auto again = alice.provider->create_mls_group(id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(),
            "context creation failed: MLS group already exists for context '" + context_key(id) +
                "' — refusing to overwrite a live group");
  auto s = alice.provider->summary(id);
  EXPECT_EQ(s->sender_key_epoch, 1u);
  EXPECT_EQ(s->send_sequence, 0u);

  // A second join of the same context is refused and the first record stays
  // (the second group is another of Alice's: a DID holds one leaf per group).
  join(alice, bob, id);
  const auto other = ctx_id(0x5b);
  ASSERT_TRUE(alice.provider->create_mls_group(other));
  auto kp = bob.key_package();
  auto added = alice.provider->add_member(other, bob.did, util::ByteView(kp.key_package));
  ASSERT_TRUE(added);
  auto group = bob.backend->join_from_welcome(added->welcome, std::move(kp.signer_state), kp.key_package);
  ASSERT_TRUE(group);
  auto installed = bob.provider->install_joined_group(id, std::move(*group));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text(), "MLS group already exists for context '" + context_key(id) +
                                          "' — refusing to overwrite a live group on spawn-from-Welcome");
}

TEST(Provider, Membership) {
  Member alice{"alice"};
  Member bob{"bob"};
  const auto id = ctx_id(0x77);
  ASSERT_TRUE(alice.provider->create_mls_group(id));

  auto none = alice.provider->add_member(ctx_id(1), bob.did, std::nullopt);
  EXPECT_EQ(none.error().text(),
            "production MlsCryptoProvider requires MLS key package bytes for add_member (none supplied for this member)");

  join(alice, bob, id);
  EXPECT_EQ(alice.provider->summary(id)->member_wrapping_keys.at(bob.did), bob.provider->wrapping_public_key());

  // Removing oneself is a no-op even for an unknown context; an unknown DID gives empty results.
  auto self = alice.provider->remove_member(ctx_id(2), alice.did);
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->commit.empty());
  auto stranger = alice.provider->remove_member(id, did_of("nobody"));
  ASSERT_TRUE(stranger);
  EXPECT_TRUE(stranger->commit.empty() && stranger->group_info.empty());

  auto removed = alice.provider->remove_member(id, bob.did);
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_FALSE(removed->commit.empty());
}

TEST(Provider, KeyPackageValidation) {
  Member alice{"alice"};
  Member bob{"bob"};
  auto kp = bob.key_package();
  EXPECT_TRUE(alice.provider->validate_key_package(bob.did, util::ByteView(kp.key_package)));
  struct Case {
    std::optional<util::Bytes> bytes;
    std::string owner;
    std::string prefix;
  };
  std::vector<Case> cases = {
      {std::nullopt, bob.did, "invalid key package: production MlsCryptoProvider requires MLS key package bytes"},
      {util::Bytes{1, 2, 3}, bob.did, "invalid key package: TLS deserialization: "},
      {kp.key_package, alice.did, "invalid key package: key package credential DID does not match owner_did"},
  };
  auto tampered = kp.key_package;
  tampered.back() ^= 1;  // the signature
  cases.push_back({tampered, bob.did, "invalid key package: validation failed: "});
  for (const auto& c : cases) {
    auto r = alice.provider->validate_key_package(
        c.owner, c.bytes ? std::optional<util::ByteView>(util::ByteView(*c.bytes)) : std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().rfind(c.prefix, 0), 0u) << r.error().to_string();
  }
}

TEST(Provider, ExpiredKeyPackagesAreRefused) {
  auto clock = std::make_shared<clock::ManualClock>();
  clock->set_secs(1'700'000'000);
  Member alice{"alice", clock};
  Member bob{"bob", clock};
  auto kp = bob.key_package();
  clock->advance_secs(90 * 86'400);
  auto r = alice.provider->validate_key_package(bob.did, util::ByteView(kp.key_package));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind("invalid key package: key package lifetime invalid: key package lifetime invalid: ", 0),
            0u)
      << r.error().to_string();
}

}  // namespace
}  // namespace qor::runtime::crypto::mls::testing

namespace qor::runtime::crypto::mls::testing {
namespace {

TEST(Provider, ContextBoundGroupCarriesItsRecord) {
  Member alice{"alice"};
  const auto id = ctx_id(0x44);
  protocol::context::group_context_extension::QorContextExtension ext;
  ext.context_id = context_key(id);
  ext.creator_did = alice.did;
  ext.governance_policy_hash.fill(7);
  ASSERT_TRUE(alice.provider->create_mls_group_with_context(id, ext));
  auto read = alice.provider->group_context_extension(id);
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_TRUE(*read);
  EXPECT_EQ(**read, ext);
  auto again = alice.provider->create_mls_group_with_context(id, ext);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().to_string().find("refusing to overwrite a live group"), std::string::npos);
  alice.provider->destroy_mls_group(id);
  EXPECT_EQ(alice.provider->group_context_extension(id).error().text(), "no MLS group for this context");
}

}  // namespace
}  // namespace qor::runtime::crypto::mls::testing

namespace qor::runtime::crypto::mls::testing {
namespace {

util::Bytes as_envelope(const util::Bytes& mls_message) {
  auto env = protocol::envelope::outer::create_outer_envelope(ROUTING, std::nullopt, 60, mls_message);
  return *env->to_bytes();
}

// Key packages that must not be taken for Bob's: refused by validation and by add_member.
TEST(ProviderAttacks, KeyPackagesNotBoundToTheNamedDidAreRefused) {
  Member alice{"alice"};
  Member bob{"bob"};
  Member mallory{"mallory"};
  const auto id = ctx_id(0x71);
  ASSERT_TRUE(alice.provider->create_mls_group(id));

  // Mallory's own DID key set, in which she made up a key for Bob's DID.
  qor::mls::credential::InMemoryMemberKeys forger;
  forger.generate(bob.did);
  clock::SystemClock clk;
  auto bob_cred = *qor::mls::credential::QorCredential::create(bob.did, std::nullopt, did::SigningKeyId::Active);
  auto forged = qor::mls::group::generate_key_package_with_context_params(bob_cred, std::nullopt, clk, forger);
  ASSERT_TRUE(forged);
  auto forged_bytes = key_package_check::encode_key_package(forged->bundle.key_package);
  auto mallory_kp = mallory.key_package().key_package;

  struct Case {
    const char* name;
    util::Bytes key_package;
    std::string text_part;
  };
  std::vector<Case> cases = {
      {"made up under Bob's DID", forged_bytes, "member binding of did:dht:zbob: signature does not verify"},
      {"Mallory's own added as Bob", mallory_kp, "DID does not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = alice.provider->validate_key_package(bob.did, util::ByteView(c.key_package));
    ASSERT_FALSE(valid);
    EXPECT_NE(valid.error().to_string().find(c.text_part), std::string::npos) << valid.error().to_string();
    auto added = alice.provider->add_member(id, bob.did, util::ByteView(c.key_package));
    ASSERT_FALSE(added);
    EXPECT_TRUE(alice.provider->summary(id)->member_wrapping_keys.empty());
  }
  EXPECT_FALSE(alice.backend->validate_key_package(forged_bytes));
  EXPECT_TRUE(alice.backend->validate_key_package(mallory_kp));
  auto genuine = bob.key_package();
  EXPECT_TRUE(alice.provider->validate_key_package(bob.did, util::ByteView(genuine.key_package)));
}

// Bob, a member whose role does not allow it, adds Dave: Carol does not merge it.
TEST(ProviderAttacks, MembershipCommitsOfUnauthorisedMembersAreRefused) {
  Member alice{"alice"};
  Member bob{"bob"};
  Member carol{"carol"};
  Member dave{"dave"};
  const auto id = ctx_id(0x72);
  ASSERT_TRUE(alice.provider->create_mls_group(id));
  join(alice, bob, id);
  auto kp = carol.key_package();
  auto added = alice.provider->add_member(id, carol.did, util::ByteView(kp.key_package));
  ASSERT_TRUE(added);
  auto joined = carol.backend->join_from_welcome(added->welcome, std::move(kp.signer_state), kp.key_package);
  ASSERT_TRUE(joined);
  ASSERT_TRUE(carol.provider->install_joined_group(id, std::move(*joined)));
  ASSERT_TRUE(bob.provider->open(id, context_key(id), as_envelope(added->commit)));

  auto refusing = std::make_shared<FixedAuthoriser>();
  refusing->refusal = "no members:invite capability";
  carol.provider->set_membership_authoriser(refusing);
  auto dave_kp = dave.key_package();
  auto by_bob = bob.provider->add_member(id, dave.did, util::ByteView(dave_kp.key_package));
  ASSERT_TRUE(by_bob) << by_bob.error().to_string();
  auto opened = carol.provider->open(id, context_key(id), as_envelope(by_bob->commit));
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().to_string().find("membership change by did:dht:zbob refused: no members:invite capability"),
            std::string::npos)
      << opened.error().to_string();
  ASSERT_EQ(refusing->seen.size(), 1u);
  EXPECT_EQ(refusing->seen[0].committer_did, bob.did);
  EXPECT_EQ(refusing->seen[0].added_dids, std::vector<std::string>{dave.did});
}

}  // namespace
}  // namespace qor::runtime::crypto::mls::testing
