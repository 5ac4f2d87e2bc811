#include "identity/did_dht.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "fixtures.h"
#include "primitives/primitives.h"
#include "support/forwarding_custody.h"

namespace {

using namespace identity_fixtures;
using K = IdentityError::Kind;

struct FailingDht final : qor::dht::DhtClient {
  tl::expected<void, qor::dht::DhtError> publish(const qor::dht::ItemKey&, util::ByteView,
                                                 const qor::dht::ItemSignature&, std::uint64_t) override {
    return tl::unexpected(qor::dht::DhtError::publish("down"));
  }
  tl::expected<std::optional<qor::dht::DhtRecord>, qor::dht::DhtError> resolve(const qor::dht::ItemKey&) override {
    return tl::unexpected(qor::dht::DhtError::resolve("timeout"));
  }
};

TEST(DidDhtCreate, DidDocumentAndCommitment) {
  for (bool agent : {false, true}) {
    TestIdentity id(agent);
    const auto& c = id.created;
    EXPECT_EQ(id.did().size(), 61u);
    EXPECT_EQ(id.did().rfind("did:dht:z", 0), 0u);
    EXPECT_EQ(qor::did::did_from_ed25519_public_key(*id.custody->public_key(c.identity.identity_key)).as_str(), id.did());
    EXPECT_EQ(c.identity.agent_signing_key.has_value(), agent);
    EXPECT_EQ(c.document.has_agent_key(), agent);
    auto pre_public = *id.pre_rotation.committed_pre_rotation_public_key(c.pre_rotation_handle);
    EXPECT_EQ(c.identity.pre_rotation_commitment, primitives::sha256(pre_public));
    EXPECT_EQ(c.document.pre_rotation_service()->service_endpoint,
              "sha256:" + util::hex_encode(c.identity.pre_rotation_commitment));
    EXPECT_TRUE(verify_self_certification(id.did(), c.document));
  }
  qor::did::PublicKey zero{};
  EXPECT_EQ(qor::did::did_from_ed25519_public_key(zero).as_str(), "did:dht:z" + std::string(52, 'y'));
}

TEST(DidDhtCreate, CustodyFailureIsAPlatformError) {
  struct FailSecond final : qor::test_support::ForwardingKeyCustody {
    int calls = 0;
    qor::platform::Result<qor::platform::KeyHandle> generate_keypair(qor::platform::KeyType t) override {
      if (++calls == 2) return qor::platform::custody_error("no more keys");
      return inner.generate_keypair(t);
    }
  } custody;
  qor::platform::InMemoryPreRotationCustody pre;
  auto r = DidDht::create(custody, pre);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), K::Platform);
  EXPECT_TRUE(custody.inner.public_key({1}));  // the first key stays
}

TEST(DidDhtPublish, SequenceNumbersAndSignatures) {
  TestIdentity id;
  DidDht unsigned_method;
  auto refused = unsigned_method.publish_document(id.created.identity, id.created.document);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "DHT publish failed: no signing function configured; use DidDht::with_client_and_signer");
  EXPECT_EQ(unsigned_method.sequence(), 0u);

  auto dht = std::make_shared<qor::dht::InMemoryDhtClient>();
  auto method = DidDht::with_client_and_signer(dht, id.signer());
  EXPECT_EQ(method.publish_document(id.created.identity, id.created.document)->seq, 1u);
  auto second = method.publish_document(id.created.identity, id.created.document);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->seq, 2u);
  auto item = **dht->resolve(id.key());
  EXPECT_EQ(item.seq, 2u);
  EXPECT_EQ(std::string(item.value.begin(), item.value.end()), id.created.document.to_json());
  EXPECT_TRUE(qor::dht::verify_bep44_signature(id.key(), item.signature, item.value, 2));

  // A fresh method instance that does not initialise collides with seq 1: an error, not a silent no-op.
  auto fresh = DidDht::with_client_and_signer(dht, id.signer());
  auto stale = fresh.publish_document(id.created.identity, id.created.document);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().to_string(), "DHT publish failed: stale sequence number: received 1, last known 2");

  auto short_sig = DidDht::with_client_and_signer(
      dht, [](qor::platform::KeyHandle, util::ByteView) -> IdentityResult<util::Bytes> { return util::Bytes(63); });
  auto bad = short_sig.publish_document(id.created.identity, id.created.document);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "DHT publish failed: expected 64-byte signature, got 63 bytes");
  EXPECT_EQ(short_sig.sequence(), 1u);

  auto bad_did = id.created.identity;
  bad_did.did[8] = 'y';
  auto invalid = DidDht::with_client_and_signer(dht, id.signer()).publish_document(bad_did, id.created.document);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), K::InvalidDid);
}

TEST(DidDhtPublish, InitializeSequence) {
  TestIdentity id;
  auto dht = std::make_shared<qor::dht::InMemoryDhtClient>();
  put(*dht, id, id.record(7));
  auto method = DidDht::with_client_and_signer(dht, id.signer());
  ASSERT_TRUE(method.initialize_sequence(id.did()));
  EXPECT_EQ(method.publish_document(id.created.identity, id.created.document)->seq, 8u);

  // No item: the counter keeps its value.
  TestIdentity other;
  auto m2 = DidDht::with_client_and_signer(std::make_shared<qor::dht::InMemoryDhtClient>(), other.signer());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m2.publish_document(other.created.identity, other.created.document));
  auto m3 = DidDht::with_client_and_signer(std::make_shared<qor::dht::InMemoryDhtClient>(), other.signer());
  ASSERT_TRUE(m3.initialize_sequence(other.did()));
  EXPECT_EQ(m3.sequence(), 0u);

  // A DHT failure: success with the local value.
  auto failing = DidDht::with_client_and_signer(std::make_shared<FailingDht>(), id.signer());
  EXPECT_TRUE(failing.initialize_sequence(id.did()));
  EXPECT_EQ(failing.sequence(), 0u);
}

TEST(DidDhtResolve, Failures) {
  TestIdentity id;
  auto other = TestIdentity();
  struct Case {
    std::string name;
    std::string did;
    std::optional<SignedDidRecord> stored;
    std::string expected_prefix;
  };
  auto doc_with_foreign_key = [&] {
    auto d = id.created.document;
    d.verification_method[0].public_key_multibase = other.created.document.verification_method[0].public_key_multibase;
    return *sign_document(id.signer(), id.created.identity, d, 1);
  }();
  auto shifted = id.record(1);
  shifted.seq = 2;  // signed over 1, stored with 2
  std::vector<Case> cases = {
      {"prefix", "did:dht:x" + id.did().substr(9), {}, "invalid DID format: expected 'did:dht:z...' prefix, got: "},
      {"bare", "did:dht:", {}, "invalid DID format: expected 'did:dht:z...' prefix"},
      {"not found", id.did(), {}, "DID not found on DHT: " + id.did()},
      {"seq shifted", id.did(), shifted, "BEP44 signature verification failed: signature verification failed: "},
      {"not utf-8", id.did(), id.record_of("\xFF\xFE", 1), "DID document deserialization error: invalid UTF-8: "},
      {"not a document", id.did(), id.record_of("[1,2]", 1), "DID document deserialization error: "},
      {"foreign #0", id.did(), doc_with_foreign_key,
       "self-certification failed: identity key in document does not match DID suffix for " + id.did()},
  };
  for (const auto& c : cases) {
    auto dht = std::make_shared<qor::dht::InMemoryDhtClient>();
    if (c.stored) put(*dht, id, *c.stored);
    DidDht method(dht, std::make_shared<DidCache>());
    auto r = method.resolve(c.did);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string().rfind(c.expected_prefix, 0), 0u) << c.name << ": " << r.error().to_string();
    EXPECT_FALSE(method.cache()->peek_sequence(c.did)) << c.name;
  }
  auto dht = std::make_shared<FailingDht>();
  EXPECT_EQ(DidDht(dht, std::make_shared<DidCache>()).resolve(id.did()).error().to_string(), "DHT resolve failed: timeout");
}

TEST(DidDhtResolve, CachesAndRefusesRollback) {
  TestIdentity id;
  auto clock = std::make_shared<qor::clock::ManualClock>(1'000'000'000);
  auto cache = std::make_shared<DidCache>(clock);
  auto dht = std::make_shared<qor::dht::InMemoryDhtClient>();
  put(*dht, id, id.version(5, "v5"));
  DidDht method(dht, cache);
  auto first = method.resolve(id.did());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->also_known_as[0], "v5");
  EXPECT_EQ(cache->get(id.did())->second, 5u);

  // A document whose "#0" carries another DID's id but the right key passes.
  auto renamed = id.created.document;
  renamed.verification_method[0].id = "did:dht:zother#0";
  EXPECT_TRUE(verify_self_certification(id.did(), renamed));

  // An older record replayed on a DHT after the cached copy expired (and
  // after the DID was dropped from the cache) is refused, not returned.
  auto replay = std::make_shared<qor::dht::InMemoryDhtClient>();
  put(*replay, id, id.version(4, "v4"));
  DidDht replayed(replay, cache);
  clock->advance_secs(700'000);
  auto stale = replayed.resolve(id.did());
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().to_string(), "stale sequence number: received 4, last known 5");
  cache->remove(id.did());
  EXPECT_EQ(replayed.resolve(id.did()).error().kind(), K::StaleSequence);

  // Cached and fresh: answered without the DHT.
  cache->insert(id.did(), renamed, 6);
  DidDht offline(std::make_shared<FailingDht>(), cache);
  EXPECT_EQ(*offline.resolve(id.did()), renamed);
}

TEST(DidDhtPreRotationProof, FromTheCommitmentService) {
  TestIdentity id;
  qor::dht::ItemKey revealed{};
  revealed.fill(9);
  auto with_endpoint = [&](std::string endpoint) {
    auto d = id.created.document;
    for (auto& s : d.service)
      if (s.type == "PreRotationCommitment") s.service_endpoint = std::move(endpoint);
    return DidDht::build_pre_rotation_proof_from_bytes(d, revealed);
  };
  auto good = DidDht::build_pre_rotation_proof_from_bytes(id.created.document, revealed);
  ASSERT_TRUE(good && *good);
  EXPECT_EQ((*good)->commitment, id.created.identity.pre_rotation_commitment);
  EXPECT_EQ((*good)->revealed_key, revealed);
  auto hex64 = "sha256:" + std::string(64, 'a');
  EXPECT_EQ(with_endpoint(hex64.substr(0, 7 + 63)).error().to_string().rfind("key rotation failed: failed to decode pre-rotation commitment: ", 0), 0u);
  EXPECT_EQ(with_endpoint(hex64.substr(0, 7 + 62)).error().to_string(), "key rotation failed: pre-rotation commitment must be 32 bytes, got 31");
  EXPECT_EQ(*with_endpoint("sha512:" + std::string(64, 'a')), std::nullopt);
  auto no_service = id.created.document;
  no_service.service.clear();
  EXPECT_EQ(*DidDht::build_pre_rotation_proof_from_bytes(no_service, revealed), std::nullopt);
}

}  // namespace
