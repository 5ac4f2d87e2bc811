#include "runtime/context/persistence/export_import.h"

#include <gtest/gtest.h>

#include "primitives/primitives.h"
#include "protocol/roles/ceiling.h"
#include "runtime/context/handle.h"
#include "runtime/context/persistence/merkle_provider.h"
#include "runtime/store/context_persistence.h"
#include "test_util.h"

namespace qor::runtime::context::persistence {
namespace {

using store::testing::hex_id;
using store::testing::sample_snapshot;

struct KeySigner final : ExportSigner {
  const util::SecretBytes& secret;
  std::size_t length = 64;
  explicit KeySigner(const util::SecretBytes& s) : secret(s) {}
  tl::expected<util::Bytes, platform::PlatformError> sign(const std::array<std::uint8_t, 32>& digest) override {
    auto sig = primitives::ed25519_sign(secret.view(), digest);
    if (!sig) return tl::unexpected(platform::PlatformError::custody(sig.error()));
    sig->resize(length);
    return *sig;
  }
};

struct FixedClock final : clock::Clock {
  std::uint64_t now_secs() const override { return 1'750'000'000; }
  std::uint64_t now_millis() const override { return 1'750'000'000'000; }
};

struct Live final : SnapshotSource {
  ContextSnapshot state;
  ContextSnapshot copy_state() const override { return state; }
};

struct ExportTest : ::testing::Test {
  const std::string id = hex_id('f');
  primitives::Ed25519KeyPair alice = primitives::ed25519_generate();
  Live live;
  MerkleEventLogProvider creator_log;
  FixedClock clock;
  util::Bytes blob;
  ContextExport made;

  void SetUp() override {
    live.state = sample_snapshot(id);
    live.state.participation_cache["did:qor:bob"].participation_count = 4;
    live.state.read_exclusion_list = {"did:qor:x", "did:qor:y"};
    const auto cid = context_id_to_bytes(id);
    ASSERT_TRUE(creator_log.init_event_log(cid));
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(creator_log.append_event(cid, EventType::MemberJoined, "did:qor:alice", util::Bytes{std::uint8_t(i)},
                                           1'700'000'000 + i));
    auto [snapshot, events] = export_context_blocks(live, creator_log);
    KeySigner signer(alice.secret);
    auto e = create_export(std::move(snapshot), std::move(events), "did:qor:alice", ExportScope::Full, clock, signer);
    ASSERT_TRUE(e) << e.error();
    made = *e;
    blob = *serialize_export(made);
  }

  ContextResult<ContextExport> import(util::ByteView b, const std::string& importer = "did:qor:bob") {
    auto e = deserialize_export(b);
    if (!e) return e;
    if (auto ok = validate_export_for_import(*e, alice.public_key); !ok) return tl::unexpected(ok.error());
    if (auto ok = ensure_importer_is_member(*e, importer); !ok) return tl::unexpected(ok.error());
    if (auto ok = check_imported_crypto_state(*e, {importer}); !ok) return tl::unexpected(ok.error());
    return e;
  }
};

TEST_F(ExportTest, MemberOnAnotherStoreGetsTheSameCanonicalJson) {
  EXPECT_EQ(made.exported_at, 1'750'000'000u);
  EXPECT_EQ(made.snapshot.event_log_merkle_root, *creator_log.event_log_merkle_root(context_id_to_bytes(id)));

  auto storage = std::make_shared<platform::InMemoryStorage>();
  auto repo = std::make_shared<store::ProtocolRepository>(storage);
  auto imported = import(blob);
  ASSERT_TRUE(imported) << imported.error();
  MerkleEventLogProvider member_log(std::make_shared<store::ProtocolRepositoryEventLogBridge>(repo));
  ASSERT_TRUE(member_log.import_event_log_data(context_id_to_bytes(id), imported->event_log_data));
  ASSERT_TRUE(store::ProtocolRepositoryContextBridge(repo).persist_context(id, imported->snapshot));

  auto reread = store::ProtocolRepositoryContextBridge(repo).load_context(id);
  ASSERT_TRUE(reread && *reread);
  EXPECT_EQ(*state::canonical_snapshot_json(**reread), *state::canonical_snapshot_json(made.snapshot));
  MerkleEventLogProvider restarted(std::make_shared<store::ProtocolRepositoryEventLogBridge>(repo));
  ASSERT_TRUE(restarted.restore_event_log(context_id_to_bytes(id)));
  EXPECT_EQ(*restarted.event_log_merkle_root(context_id_to_bytes(id)), made.snapshot.event_log_merkle_root);

  EXPECT_EQ(import(blob, "did:qor:carol").error().kind(), protocol::context::ContextErrorKind::SnapshotImportRejected);
}

TEST_F(ExportTest, EveryTamperedByteIsRefusedOrChangesNothingImported) {
  const auto reference = *canonical_snapshot_hash(made);
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < blob.size(); ++i) {
    for (std::uint8_t flip : {std::uint8_t(i % 2 ? 0x01 : 0x80)}) {
      auto b = blob;
      b[i] ^= flip;
      auto r = import(b);
      if (!r) continue;
      // Only the unsigned, informational time may differ.
      ++accepted;
      EXPECT_EQ(*canonical_snapshot_hash(*r), reference) << i;
      EXPECT_EQ(r->event_log_data, made.event_log_data) << i;
      EXPECT_EQ(r->exporter_did, made.exporter_did) << i;
      EXPECT_EQ(r->snapshot_signature, made.snapshot_signature) << i;
      // The unsigned time, or the envelope's version (1 read as the accepted 0).
      EXPECT_TRUE(r->exported_at != made.exported_at || i == 9) << i;
    }
  }
  EXPECT_LE(accepted, 5u);
  auto trailing = blob;
  trailing.push_back(0);
  EXPECT_FALSE(import(trailing));
}

TEST_F(ExportTest, RefusalsCarryTheirTexts) {
  util::Bytes huge(MAX_EXPORT_BYTES + 1, 0);
  EXPECT_EQ(deserialize_export(huge).error().to_string(),
            "event log operation failed: context export too large: 67108865 bytes exceeds maximum of 67108864 bytes");
  huge.pop_back();
  EXPECT_NE(deserialize_export(huge).error().to_string().find("export deserialization failed"), std::string::npos);

  for (std::uint32_t v : {3u, 5u}) {
    auto e = made;
    e.version = v;
    auto r = validate_export_for_import(e, alice.public_key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), protocol::context::ContextErrorKind::UnsupportedExportVersion);
    EXPECT_NE(r.error().to_string().find("required: 4"), std::string::npos);
  }
  auto e = made;
  e.exporter_did = "did:qor:Alice";
  EXPECT_NE(validate_export_for_import(e, alice.public_key).error().to_string().find("only the context creator"),
            std::string::npos);
  e = made;
  e.scope = ExportScope::Public;
  EXPECT_NE(validate_export_for_import(e, alice.public_key).error().to_string().find("did not verify"),
            std::string::npos);
  e = made;
  e.exported_at += 1;
  EXPECT_TRUE(validate_export_for_import(e, alice.public_key));

  // Event-log bytes swapped for another valid log fail the root check.
  MerkleEventLogProvider other;
  const auto cid = context_id_to_bytes(id);
  ASSERT_TRUE(other.init_event_log(cid));
  ASSERT_TRUE(other.append_event(cid, EventType::MemberJoined, "did:qor:alice", {}, 1));
  e = made;
  e.event_log_data = *other.export_event_log_data(cid);
  EXPECT_NE(validate_export_for_import(e, alice.public_key).error().to_string().find("root mismatch"),
            std::string::npos);

  KeySigner short_signer(alice.secret);
  short_signer.length = 63;
  auto bad = create_export(made.snapshot, made.event_log_data, "did:qor:alice", ExportScope::Full, clock, short_signer);
  EXPECT_EQ(bad.error().to_string(), "event log operation failed: export snapshot signing failed: custody error: custody "
                                     "sign returned 63 bytes, expected 64 (Ed25519)");
  EXPECT_EQ(*recompute_event_log_root({}), Hash{});
  EXPECT_EQ(*recompute_event_log_root(util::Bytes{0x90}), event_log::tree::empty_root());
}

TEST_F(ExportTest, APrunedLogTravelsWithItsPruneRecord) {
  const auto cid = context_id_to_bytes(id);
  MerkleEventLogProvider unpruned;
  ASSERT_TRUE(unpruned.import_event_log_data(cid, made.event_log_data));
  protocol::context::governance::PruningPolicy policy;
  policy.size_based = protocol::context::governance::SizeBasedPolicy{2, 0};
  ASSERT_EQ(creator_log.prune_before_checkpoint(cid, 3, policy), 3u);
  EXPECT_FALSE(unpruned.event_log_base(cid));

  auto [snapshot, events] = export_context_blocks(live, creator_log);
  KeySigner signer(alice.secret);
  auto e = create_export(std::move(snapshot), std::move(events), "did:qor:alice", ExportScope::Full, clock, signer,
                         creator_log.event_log_base(cid));
  ASSERT_TRUE(e) << e.error();
  auto imported = import(*serialize_export(*e));
  ASSERT_TRUE(imported) << imported.error();
  ASSERT_TRUE(imported->event_log_base);

  auto repo = std::make_shared<store::ProtocolRepository>(std::make_shared<platform::InMemoryStorage>());
  auto bridge = std::make_shared<store::ProtocolRepositoryEventLogBridge>(repo);
  MerkleEventLogProvider member_log(bridge);
  ASSERT_TRUE(import_export_event_log(member_log, cid, *imported));
  EXPECT_EQ(member_log.checkpoint_basis(cid), unpruned.checkpoint_basis(cid));
  MerkleEventLogProvider restarted(bridge);
  ASSERT_TRUE(restarted.restore_event_log(cid));
  EXPECT_EQ(restarted.checkpoint_basis(cid), unpruned.checkpoint_basis(cid));

  // A record that does not fit the entries is refused and nothing is installed.
  auto forged = *imported;
  forged.event_log_base->first_kept_leaf[0] ^= 1;
  MerkleEventLogProvider other;
  EXPECT_NE(import_export_event_log(other, cid, forged).error().to_string().find("does not match"), std::string::npos);
  EXPECT_FALSE(other.event_log_entries(cid));
  // An unpruned log's export carries no record at all.
  EXPECT_FALSE(made.event_log_base);
}

TEST_F(ExportTest, PublicExportCarriesOnlyThePublicPart) {
  auto full = live.state;
  full.role_state.members = {"did:qor:alice", "did:qor:bob"};
  full.mls_crypto_state = util::Bytes(40, 0x11);
  full.xctx_committed_invocations = {"saga-1"};
  full.commit_fault = state::CommitFaultMarker{};
  full.economic_policy = protocol::economy::types::EconomicPolicy{};
  KeySigner signer(alice.secret);
  auto e = create_export(full, made.event_log_data, "did:qor:alice", ExportScope::Public, clock, signer);
  ASSERT_TRUE(e) << e.error();
  EXPECT_TRUE(e->event_log_data.empty());
  const auto& s = e->snapshot;
  ContextSnapshot expected;  // every dropped field at its empty value, routing Broadcast
  expected.context_id = full.context_id;
  expected.creation_timestamp_secs = full.creation_timestamp_secs;
  expected.state = full.state;
  expected.context_params = full.context_params;
  expected.ttl_deadline_secs = full.ttl_deadline_secs;
  expected.economic_policy = full.economic_policy;
  expected.role_state = s.role_state;
  EXPECT_EQ(s, expected);
  // The role table of a new context of the same creator.
  EXPECT_EQ(s.role_state.context_id, id);
  EXPECT_EQ(s.role_state.creator_did, "did:qor:alice");
  EXPECT_EQ(s.role_state.members, (protocol::context::roles::TextSet{"did:qor:alice"}));
  EXPECT_EQ(s.role_state.ceiling, protocol::context::roles::default_ceiling());
  EXPECT_TRUE(s.membership.members().empty());
  // It verifies, but no one can import it as a member.
  EXPECT_TRUE(validate_export_for_import(*e, alice.public_key));
  EXPECT_NE(ensure_importer_is_member(*e, "did:qor:alice").error().to_string().find("is not a member"),
            std::string::npos);
  auto flipped = *e;
  flipped.scope = ExportScope::Full;
  EXPECT_FALSE(validate_export_for_import(flipped, alice.public_key));
}

TEST_F(ExportTest, CryptoStateOnlyFromThisInstancesOwnExport) {
  live.state.mls_crypto_state = util::Bytes(40, 0x11);
  KeySigner signer(alice.secret);
  auto snapshot = live.state;
  auto e = create_export(snapshot, made.event_log_data, "did:qor:alice", ExportScope::Full, clock, signer);
  ASSERT_TRUE(e);
  ASSERT_TRUE(validate_export_for_import(*e, alice.public_key));
  auto refused = check_imported_crypto_state(*e, {"did:qor:bob"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), protocol::context::ContextErrorKind::SnapshotImportRejected);
  EXPECT_TRUE(check_imported_crypto_state(*e, {"did:qor:alice"}));
  EXPECT_TRUE(check_imported_crypto_state(made, {"did:qor:bob"}));
}

}  // namespace
}  // namespace qor::runtime::context::persistence

#include "platform/in_memory_custody.h"
#include "runtime/context/persistence/custody_signer.h"

namespace qor::runtime::context::persistence {
namespace {

TEST_F(ExportTest, CustodyHeldKeySignsExportsAndCheckpoints) {
  auto custody = std::make_shared<platform::InMemoryKeyCustody>();
  auto handle = *custody->generate_keypair(platform::KeyType::Ed25519);
  auto pk = *custody->public_key(handle);
  KeyCustodySigner signer(custody, handle);
  auto e = create_export(made.snapshot, made.event_log_data, "did:qor:alice", ExportScope::Full, clock, signer);
  ASSERT_TRUE(e);
  EXPECT_TRUE(validate_export_for_import(*e, pk));
  EXPECT_FALSE(validate_export_for_import(*e, alice.public_key));
  event_log::EventLogSigner& log_signer = signer;
  auto sig = log_signer.sign(util::Bytes{1, 2, 3});
  ASSERT_TRUE(sig);
  EXPECT_TRUE(primitives::ed25519_verify(pk, util::Bytes{1, 2, 3}, *sig));
  KeyCustodySigner missing(custody, platform::KeyHandle{999});
  EXPECT_EQ(create_export(made.snapshot, made.event_log_data, "did:qor:alice", ExportScope::Full, clock, missing)
                .error()
                .to_string(),
            "event log operation failed: export snapshot signing failed: key not found");
}

}  // namespace
}  // namespace qor::runtime::context::persistence
