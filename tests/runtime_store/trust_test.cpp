#include "runtime/store/trust.h"

#include <gtest/gtest.h>

#include <future>

#include "runtime/executor/runtime.h"

#include "test_util.h"

namespace qor::runtime::store {
namespace {

namespace trust = protocol::trust;

trust::CachedAttestation cached(std::string subject, std::string id, std::string issuer = "did:qor:issuer") {
  trust::CachedAttestation c;
  c.attestation.id = std::move(id);
  c.attestation.subject = std::move(subject);
  c.attestation.issuer = std::move(issuer);
  c.attestation.claim = nlohmann::json::object();
  c.verified_at = 100;
  c.ttl_secs = 60;
  return c;
}

trust::challenge::ChallengeVerification challenge(std::string subject, std::string id) {
  trust::challenge::ChallengeVerification v{};
  v.verification_id = std::move(id);
  v.subject_did = std::move(subject);
  v.verifier_did = "did:qor:verifier";
  v.result = nlohmann::json::object();
  v.challenge_type = trust::challenge::ChallengeType::schema_validation();
  return v;
}

struct TrustTest : ::testing::Test {
  std::shared_ptr<platform::InMemoryStorage> storage = std::make_shared<platform::InMemoryStorage>();
  ProtocolRepositoryTrustBridge bridge{std::make_shared<ProtocolRepository>(storage)};
};

TEST_F(TrustTest, RecordsAreFiledPerSubjectInIdOrder) {
  EXPECT_TRUE(bridge.get_revocation_state("ctx")->empty());
  EXPECT_TRUE(bridge.get_cached_attestations("ctx", "did:a")->empty());
  ASSERT_TRUE(bridge.store_cached_attestation("ctx", cached("did:a", "z")));
  ASSERT_TRUE(bridge.store_cached_attestation("ctx", cached("did:a", "m.n")));
  ASSERT_TRUE(bridge.store_cached_attestation("ctx", cached("did:ab", "q")));
  auto again = cached("did:a", "z");
  again.verified_at = 200;
  ASSERT_TRUE(bridge.store_cached_attestation("ctx", again));
  auto list = *bridge.get_cached_attestations("ctx", "did:a");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].attestation.id, "m.n");
  EXPECT_EQ(list[1].verified_at, 200u);
  EXPECT_EQ(bridge.get_cached_attestations("ctx", "did:ab")->size(), 1u);

  ASSERT_TRUE(bridge.store_challenge_result("ctx", challenge("did:a", "v2")));
  ASSERT_TRUE(bridge.store_challenge_result("ctx", challenge("did:a", "v1")));
  auto loaded = bridge.get_challenge_results("ctx", "did:a");
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  auto results = *loaded;
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].verification_id, "v1");

  for (std::string bad : std::vector<std::string>{"a/b", "..", "", ".", std::string("\0", 1)}) {
    auto r = bridge.store_cached_attestation("ctx", cached("did:a", bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().rfind("store error: serialization failed: invalid key component: ", 0), 0u);
  }
  EXPECT_EQ(storage->list_keys("trust/ctx/attestation/did:a/")->size(), 2u);

  ASSERT_TRUE(storage->store("trust/ctx/attestation/did:a/zz", util::Bytes{0xC1}));
  EXPECT_EQ(bridge.get_cached_attestations("ctx", "did:a").error().to_string().rfind(
                "store error: deserialization failed: ", 0),
            0u);
}

TEST_F(TrustTest, RecordingARevocationWritesTheRevocationState) {
  ASSERT_TRUE(bridge.store_cached_attestation("ctx", cached("did:a", "att-1", "did:qor:issuer")));
  ASSERT_TRUE(bridge.store_cached_attestation("ctx", cached("did:b", "att-2", "did:qor:other")));
  trust::AttestationRevocation notice{"att-1", "did:qor:issuer", 500, "compromised", util::Bytes(64, 3)};
  ASSERT_TRUE(bridge.store_revocation("ctx", notice));
  EXPECT_EQ(*bridge.get_revocation_state("ctx"), (trust::RevocationState{{"att-1", true}}));
  EXPECT_EQ(*bridge.get_revocations("ctx"), std::vector<trust::AttestationRevocation>{notice});

  // A notice from someone else about another issuer's attestation is kept
  // (it counts for its own issuer only) but flags nothing.
  trust::AttestationRevocation foreign{"att-2", "did:qor:issuer", 600, "spite", util::Bytes(64, 4)};
  ASSERT_TRUE(bridge.store_revocation("ctx", foreign));
  EXPECT_EQ(bridge.get_revocation_state("ctx")->count("att-2"), 0u);
  EXPECT_EQ(bridge.get_revocations("ctx")->size(), 2u);

  // The cache and aggregation see the flag through the stored state.
  trust::RevocationMapChecker checker(*bridge.get_revocation_state("ctx"));
  EXPECT_TRUE(checker.check_revocation("att-1", "did:qor:issuer"));
}

TEST_F(TrustTest, RefusedOnARuntimeWorkerAndNothingWritten) {
  const std::string refused = "store error: " + std::string(ON_WORKER_TEXT);
  auto rt = executor::Runtime::create({1, 1}).value();
  std::promise<std::vector<std::string>> on_worker;
  ASSERT_TRUE(rt->post([&] {
    on_worker.set_value({bridge.store_cached_attestation("ctx", cached("did:a", "att-1")).error().to_string(),
                         bridge.store_challenge_result("ctx", challenge("did:a", "v-1")).error().to_string(),
                         bridge.get_revocation_state("ctx").error().to_string(),
                         bridge.get_cached_attestations("ctx", "did:a").error().to_string()});
  }));
  for (const auto& text : on_worker.get_future().get()) EXPECT_EQ(text, refused);
  EXPECT_TRUE(storage->list_keys("")->empty());

  // The blocking pool is where it belongs.
  std::promise<bool> on_pool;
  ASSERT_TRUE(rt->post_blocking(
      [&] { on_pool.set_value(bridge.store_cached_attestation("ctx", cached("did:a", "att-1")).has_value()); }));
  EXPECT_TRUE(on_pool.get_future().get());
  EXPECT_EQ(bridge.get_cached_attestations("ctx", "did:a")->size(), 1u);
}

}  // namespace
}  // namespace qor::runtime::store
