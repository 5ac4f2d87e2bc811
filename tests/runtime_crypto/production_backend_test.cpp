#include "runtime/crypto/mls/production_backend.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "mls/group/encrypt.h"
#include "mls/group/wrapping_extension.h"
#include "runtime/crypto/mls/serialized_signer.h"

namespace qor::runtime::crypto::mls::testing {
namespace {

// Storage whose every call fails, as a closed database would.
class BrokenStorage final : public platform::Storage {
 public:
  platform::Result<void> store(std::string_view, util::ByteView) override { return fail(); }
  platform::Result<std::optional<util::Bytes>> retrieve(std::string_view) override { return fail(); }
  platform::Result<void> delete_key(std::string_view) override { return fail(); }
  platform::Result<std::vector<std::string>> list_keys(std::string_view) override { return fail(); }

 private:
  static tl::unexpected<platform::PlatformError> fail() {
    return tl::unexpected(platform::PlatformError::storage("database closed"));
  }
};

struct Backend : ::testing::Test {
  std::shared_ptr<const clock::Clock> clock = std::make_shared<clock::SystemClock>();
  Member alice{"alice"};
  std::shared_ptr<platform::InMemoryStorage> kv = std::make_shared<platform::InMemoryStorage>();
  ProductionMlsBackend bob{clock, member_keys(did_of("bob"))};
  qor::mls::group::MemberKeys carol_keys = member_keys(did_of("carol"));  // groups made for Carol below

  void SetUp() override { ASSERT_TRUE(alice.provider->create_mls_group(ctx_id(1))); }

  backend::GeneratedKeyPackage bob_key_package() {
    auto cred = qor::mls::credential::QorCredential::create(did_of("bob"), std::nullopt, did::SigningKeyId::Active);
    auto kp = bob.generate_key_package(*cred, std::nullopt);
    EXPECT_TRUE(kp) << kp.error().text();
    return std::move(*kp);
  }
  util::Bytes welcome_for(const util::Bytes& key_package) {
    auto added = alice.provider->add_member(ctx_id(1), did_of("bob"), util::ByteView(key_package));
    EXPECT_TRUE(added) << added.error().to_string();
    return added->welcome;
  }
};

TEST_F(Backend, AKeyPackageJoinsOnceOnly) {
  bob.set_consumed_init_key_store(std::make_shared<storage_adapter::SpawnBlockingStorageAdapter>(kv));
  auto kp = bob_key_package();
  auto welcome = welcome_for(kp.key_package);
  const auto state_copy = kp.signer_state;
  auto joined = bob.join_from_welcome(welcome, std::move(kp.signer_state), kp.key_package);
  ASSERT_TRUE(joined) << joined.error().text();
  auto record_key = ProductionMlsBackend::consumed_init_key_key(kp.key_package);
  ASSERT_TRUE(record_key);
  EXPECT_EQ(record_key->size(), std::string("qor-kp-consumed-initkey/").size() + 64);
  EXPECT_EQ(*kv->retrieve(*record_key), util::Bytes{0x01});

  auto again = bob.join_from_welcome(welcome, state_copy, kp.key_package);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "key package replay: init key already consumed");
  EXPECT_TRUE(joined->epoch());
}

TEST_F(Backend, NoJoinWithoutTheStore) {
  auto kp = bob_key_package();
  auto r = bob.join_from_welcome(welcome_for(kp.key_package), std::move(kp.signer_state), kp.key_package);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("consumed-init-key store not attached"), std::string::npos);
}

TEST_F(Backend, AFailedJoinLeavesTheKeyPackageUsable) {
  bob.set_consumed_init_key_store(std::make_shared<storage_adapter::SpawnBlockingStorageAdapter>(kv));
  auto kp = bob_key_package();
  const auto state_copy = kp.signer_state;
  auto bad = bob.join_from_welcome(util::Bytes{0, 1, 2}, std::move(kp.signer_state), kp.key_package);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bob.join_from_welcome(welcome_for(kp.key_package), state_copy, kp.key_package));
}

TEST_F(Backend, MismatchedKeyPackageAndSignerState) {
  bob.set_consumed_init_key_store(std::make_shared<storage_adapter::SpawnBlockingStorageAdapter>(kv));
  auto kp = bob_key_package();
  auto other = bob_key_package();
  auto r = bob.join_from_welcome(welcome_for(kp.key_package), std::move(kp.signer_state), other.key_package);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("key_package_public_bytes init key does not match the signer-state's key package"),
            std::string::npos);
}

TEST_F(Backend, StorageFailuresCarryBothPrefixes) {
  bob.set_consumed_init_key_store(
      std::make_shared<storage_adapter::SpawnBlockingStorageAdapter>(std::make_shared<BrokenStorage>()));
  bob.set_consumed_init_key_store(std::make_shared<storage_adapter::SpawnBlockingStorageAdapter>(kv));  // ignored
  auto kp = bob_key_package();
  auto r = bob.join_from_welcome(welcome_for(kp.key_package), std::move(kp.signer_state), kp.key_package);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("consumed-init-key retrieve: storage error: "), std::string::npos)
      << r.error().text();
  EXPECT_NE(r.error().text().find("database closed"), std::string::npos);
}

TEST_F(Backend, SignerStateIsNamedMapWithIntegerArrays) {
  auto kp = bob_key_package();
  auto signer = backend::decode_serialized_signer(kp.signer_state.view());
  ASSERT_TRUE(signer) << signer.error();
  EXPECT_EQ(signer->key_package_public_bytes, kp.key_package);
  EXPECT_FALSE(signer->mls_storage_entries.empty());
  const auto& s = kp.signer_state;
  EXPECT_EQ(s.view()[0], 0x83);  // map of three
  // The first field's value follows its 13-byte key directly: an array 16
  // of integers, never a bin.
  EXPECT_EQ(s.view()[1 + 13], 0xdc);
  auto pair = backend::decode_signature_key_pair(signer->signer_bytes);
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->public_key.size(), 32u);
}

TEST_F(Backend, ProcessCommitWantsACommit) {
  auto group = bob.create_group(
      *qor::mls::credential::QorCredential::create(did_of("carol"), std::nullopt, did::SigningKeyId::Active),
      std::nullopt);
  ASSERT_TRUE(group);
  auto app = bob.encrypt(*group, util::Bytes{1});
  ASSERT_TRUE(app);
  auto r = bob.process_commit(*group, *app);
  ASSERT_FALSE(r);  // a member cannot read its own application message
  auto empty = bob.process_commit(*group, util::Bytes{});
  ASSERT_FALSE(empty);
}

TEST_F(Backend, EpochAdvanceWithoutAKeyAnnouncesZeros) {
  auto group = bob.create_group(
      *qor::mls::credential::QorCredential::create(did_of("carol"), std::nullopt, did::SigningKeyId::Active),
      qor::mls::group::WrappingKey{1});
  ASSERT_TRUE(group);
  ASSERT_TRUE(bob.advance_epoch(*group, std::nullopt));
  auto members = group->members();
  ASSERT_TRUE(members);
  auto key = qor::mls::wrapping_extension::extract_wrapping_key(members->front().extensions);
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(**key, qor::mls::group::WrappingKey{});
}

TEST_F(Backend, ValidateKeyPackage) {
  auto kp = bob_key_package();
  auto ok = bob.validate_key_package(kp.key_package);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, kp.key_package);
  auto bad = bob.validate_key_package(util::Bytes{1});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("deserializing key package: "), std::string::npos);
}

}  // namespace
}  // namespace qor::runtime::crypto::mls::testing
