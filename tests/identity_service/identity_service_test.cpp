#include "identity/service/identity_service.h"
#include "identity/service/identity_backed_resolver.h"
#include "identity/service/identity_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "../identity/fakes.h"
#include "bytes/hex.h"
#include "crypto/signature.h"
#include "platform/file_key_custody.h"
#include "platform/in_memory_custody.h"
#include "platform/in_memory_storage.h"
#include "platform/store_value.h"
#include "primitives/primitives.h"
#include "support/forwarding_custody.h"

namespace {

using namespace qor::identity;
using namespace qor::identity::service;
using identity_fakes::FakeRelays;

util::Bytes bytes(std::string_view s) { return util::Bytes(s.begin(), s.end()); }

// A storage whose writes can be made to fail.
struct FlakyStorage final : qor::platform::Storage {
  qor::platform::InMemoryStorage inner;
  bool fail_writes = false;
  qor::platform::Result<void> store(std::string_view k, util::ByteView v) override {
    if (fail_writes) return qor::platform::storage_error("store failed: disk full");
    return inner.store(k, v);
  }
  qor::platform::Result<std::optional<util::Bytes>> retrieve(std::string_view k) override { return inner.retrieve(k); }
  qor::platform::Result<void> delete_key(std::string_view k) override { return inner.delete_key(k); }
  qor::platform::Result<std::vector<std::string>> list_keys(std::string_view p) override { return inner.list_keys(p); }
};

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() / ("qor-identity-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

std::shared_ptr<qor::platform::KeyCustody> open_key_file(const std::filesystem::path& file) {
  auto c = qor::platform::FileKeyCustody::open(file, bytes("correct horse"));
  if (!c) throw std::runtime_error(c.error().to_string());
  return *c;
}

// A service as one process would have it: its own DHT client unless shared.
IdentityServiceOptions options_with(std::shared_ptr<qor::platform::Storage> storage,
                                    std::shared_ptr<qor::dht::DhtClient> dht = std::make_shared<qor::dht::InMemoryDhtClient>()) {
  IdentityServiceOptions o;
  o.storage = std::move(storage);
  o.dht = std::move(dht);
  return o;
}

TEST(IdentityService, CreatePublishesRegistersAndPersists) {
  auto storage = std::make_shared<FlakyStorage>();
  auto dht = std::make_shared<qor::dht::InMemoryDhtClient>();
  IdentityService service(options_with(storage, dht));
  auto custody = std::make_shared<qor::platform::InMemoryKeyCustody>();
  for (bool agent : {false, true}) {
    auto info = service.create(custody, agent ? "callback" : "file", agent);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->did.size(), 61u);
    auto key = *extract_public_key(info->did);
    EXPECT_EQ(info->verifying_key, util::hex_encode(key));
    EXPECT_EQ(info->has_agent_key, agent);
    EXPECT_EQ(info->agent_public_key.has_value(), agent);
    EXPECT_TRUE(service.contains(info->did));

    auto state = **storage->retrieve(identity_state_key(info->did));
    EXPECT_EQ(state, bytes(info->did + "\n" + (agent ? "callback" : "file")));
    EXPECT_EQ(state.size(), agent ? 70u : 66u);

    auto item = **dht->resolve(key);
    EXPECT_EQ(item.seq, 1u);
    EXPECT_TRUE(qor::dht::verify_bep44_signature(key, item.signature, item.value, 1));
    auto doc = *service.document(info->did);
    EXPECT_EQ(std::string(item.value.begin(), item.value.end()), doc.to_json());

    // The committed next key is kept in the key custody: its public key
    // hashes to the published commitment.
    auto persisted = *qor::platform::from_stored_value_bytes<PersistedIdentity>(
        **storage->retrieve(identity_record_key(info->did)));
    auto next = *custody->public_key({persisted.pre_rotation_key});
    EXPECT_EQ(primitives::sha256(next), persisted.identity.pre_rotation_commitment);
  }

  storage->fail_writes = true;
  auto failed = service.create(custody, "file");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "[QOR-IDENT-1001] identity error: failed to persist identity state: storage error: store failed: disk full");
  EXPECT_EQ(service.dids().size(), 3u);  // registered all the same
}

TEST(IdentityService, ALaterProcessLoadsFromStorageAndTheKeyFile) {
  TempDir dir;
  auto storage = std::make_shared<qor::platform::InMemoryStorage>();
  std::string did;
  std::optional<std::string> verifying_key;
  {
    IdentityService first(options_with(storage));
    auto info = first.create(open_key_file(dir.path / "keys.bin"), "file", true);
    ASSERT_TRUE(info) << info.error();
    did = info->did;
    verifying_key = info->verifying_key;
  }
  // A new process: a new service, a new DHT, the key file opened again.
  auto dht = std::make_shared<qor::dht::InMemoryDhtClient>();
  IdentityService second(options_with(storage, dht));
  int opened = 0;
  auto opener = [&](const std::string& label) -> tl::expected<std::shared_ptr<qor::platform::KeyCustody>, ServiceError> {
    ++opened;
    EXPECT_EQ(label, "file");
    return open_key_file(dir.path / "keys.bin");
  };
  auto loaded = second.load(did, opener);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->did, did);
  EXPECT_EQ(loaded->custody, "file");
  EXPECT_EQ(loaded->verifying_key, verifying_key);
  EXPECT_TRUE(loaded->has_agent_key);

  // It signs with the published keys.
  auto doc = *second.document(did);
  for (auto which : {qor::did::SigningKeyId::Active, qor::did::SigningKeyId::Agent}) {
    auto sig = second.sign(did, which, bytes("hello"));
    ASSERT_TRUE(sig) << sig.error();
    auto key = *verifying_key_from_document(doc, which);
    EXPECT_TRUE(qor::crypto::verify_ed25519_signature(key, bytes("hello"), *sig));
  }
  // Republished to this process's DHT, and resolvable from it.
  EXPECT_EQ((**dht->resolve(*extract_public_key(did))).seq, 1u);
  auto resolved = second.resolve(did);
  ASSERT_TRUE(resolved && *resolved);
  EXPECT_EQ((*resolved)->document, doc);
  // Loading again answers from the registry.
  EXPECT_TRUE(second.load(did, opener));
  EXPECT_EQ(opened, 1);
}

TEST(IdentityService, LoadRefusals) {
  TempDir dir;
  auto storage = std::make_shared<qor::platform::InMemoryStorage>();
  IdentityService creator(options_with(storage));
  auto made = *creator.create(open_key_file(dir.path / "keys.bin"), "file");
  auto other = *creator.create(open_key_file(dir.path / "keys.bin"), "file");
  auto unknown = *IdentityService(options_with(nullptr)).create(std::make_shared<qor::platform::InMemoryKeyCustody>(), "file");

  auto good_file = [&](const std::string&) -> tl::expected<std::shared_ptr<qor::platform::KeyCustody>, ServiceError> {
    return open_key_file(dir.path / "keys.bin");
  };
  auto other_file = [&](const std::string&) -> tl::expected<std::shared_ptr<qor::platform::KeyCustody>, ServiceError> {
    return open_key_file(dir.path / "other.bin");
  };
  auto refusing = [&](const std::string&) -> tl::expected<std::shared_ptr<qor::platform::KeyCustody>, ServiceError> {
    return tl::unexpected(ServiceError::validation("file custody requires the QOR_KEY_PASSPHRASE environment variable to be set"));
  };
  auto put = [&](const std::string& did, std::string_view value) {
    ASSERT_TRUE(storage->store(identity_state_key(did), bytes(value)));
  };
  std::string upper = made.did;
  auto letter = upper.find_first_of("abcdefghijklmnopqrstuvwxyz", 9);
  upper[letter] = static_cast<char>(std::toupper(upper[letter]));

  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string did;
    CustodyOpener opener;
    std::string message;
  };
  std::vector<Case> cases = {
      {"not stored", [] {}, unknown.did, good_file,
       "identity not found in storage: " + unknown.did + " -- was it created with identity_create?"},
      {"malformed DID", [] {}, "did:dht:", good_file, "invalid DID format: expected 'did:dht:z...' prefix, got: did:dht:"},
      {"case differs", [] {}, upper, good_file, ""},
      {"no line feed", [&] { put(unknown.did, unknown.did); }, unknown.did, good_file,
       "stored identity state is missing custody type"},
      {"not UTF-8", [&] { put(unknown.did, "\xFF\n"); }, unknown.did, good_file,
       "stored identity state is not valid UTF-8: "},
      {"names another DID", [&] { put(unknown.did, other.did + "\nfile"); }, unknown.did, good_file,
       "stored DID mismatch: expected " + unknown.did + ", found " + other.did},
      {"state without record", [&] { put(unknown.did, unknown.did + "\nfile"); }, unknown.did, good_file,
       "QOR-IDENT-1010: identity '" + unknown.did + "' was found in storage but has no live crypto state"},
      {"custody cannot open", [] {}, made.did, refusing, "file custody requires the QOR_KEY_PASSPHRASE"},
      {"custody lacks the key", [] {}, made.did, other_file, "failed to read identity key of " + made.did},
  };
  for (const auto& c : cases) {
    c.setup();
    IdentityService later(options_with(storage));
    auto r = later.load(c.did, c.opener);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << c.name << ": " << r.error().message;
    EXPECT_FALSE(later.contains(c.did)) << c.name;
  }

  // A key file holding other keys under the same handle: refused, not loaded.
  TempDir elsewhere;
  auto impostor = open_key_file(elsewhere.path / "keys.bin");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(impostor->generate_keypair(qor::platform::KeyType::Ed25519));
  IdentityService later(options_with(storage));
  auto r = later.load(made.did, [&](const std::string&) -> tl::expected<std::shared_ptr<qor::platform::KeyCustody>, ServiceError> {
    return std::shared_ptr<qor::platform::KeyCustody>(impostor);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "key custody does not hold the identity key of " + made.did);
}

TEST(IdentityService, AnotherInstanceResolvesThroughTheRelays) {
  auto relays = std::make_shared<FakeRelays>();
  relays->add("ws://relay-a");
  auto opts = options_with(std::make_shared<qor::platform::InMemoryStorage>());
  opts.relay_urls = {"ws://relay-a"};
  opts.relays = relays;
  IdentityService publisher(opts);
  auto made = *publisher.create(std::make_shared<qor::platform::InMemoryKeyCustody>(), "file");

  auto ropts = options_with(nullptr);  // an empty DHT of its own
  ropts.relay_urls = {"ws://relay-a"};
  ropts.relays = relays;
  IdentityService reader(ropts);
  auto r = reader.resolve(made.did);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->source, ResolvedDidDocument::Source::Relay);
  EXPECT_EQ((*r)->document, *publisher.document(made.did));
  EXPECT_EQ((*r)->seq, 1u);

  // Relays configured after creation receive the identities already made.
  IdentityService late(options_with(nullptr));
  auto early = *late.create(std::make_shared<qor::platform::InMemoryKeyCustody>(), "file");
  relays->add("ws://relay-b");
  late.set_relays({"ws://relay-b"}, relays);
  IdentityService reader_b(ropts);
  reader_b.set_relays({"ws://relay-b"}, relays);
  auto rb = reader_b.resolve(early.did);
  ASSERT_TRUE(rb && *rb);
  EXPECT_EQ((*rb)->source, ResolvedDidDocument::Source::Relay);
}

TEST(IdentityService, TheSequenceFloorSurvivesARestart) {
  auto custody = std::make_shared<qor::platform::InMemoryKeyCustody>();
  IdentityService owner(options_with(nullptr));
  auto made = *owner.create(custody, "file");
  auto key = *extract_public_key(made.did);
  // Signed with the identity key (the custody's first handle).
  auto publish_on = [&](qor::dht::DhtClient& dht, const std::string& alias, std::uint64_t seq) {
    auto doc = *owner.document(made.did);
    doc.set_also_known_as(alias);
    auto json = doc.to_json();
    util::Bytes value(json.begin(), json.end());
    auto sig = *custody->sign({1}, qor::dht::bep44_signable(value, seq));
    ASSERT_TRUE(dht.publish(key, value, sig, seq));
  };
  auto storage = std::make_shared<qor::platform::InMemoryStorage>();
  auto newer = std::make_shared<qor::dht::InMemoryDhtClient>();
  publish_on(*newer, "v2", 2);
  auto r = IdentityService(options_with(storage, newer)).resolve(made.did);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->seq, 2u);
  EXPECT_EQ(**storage->retrieve(identity_floor_key(made.did)), bytes("2"));

  auto replaying = std::make_shared<qor::dht::InMemoryDhtClient>();
  publish_on(*replaying, "v1", 1);
  auto after_restart = IdentityService(options_with(storage, replaying)).resolve(made.did);
  ASSERT_TRUE(after_restart);
  EXPECT_FALSE(*after_restart);
  // Without the stored floor the old record would have been taken.
  EXPECT_TRUE(*IdentityService(options_with(nullptr, replaying)).resolve(made.did));
}

TEST(IdentityService, SharedProcessDhtAndErrors) {
  IdentityService a(IdentityServiceOptions{}), b(IdentityServiceOptions{});
  auto made = *a.create(std::make_shared<qor::platform::InMemoryKeyCustody>(), "file");
  auto r = b.resolve(made.did);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->source, ResolvedDidDocument::Source::Dht);

  auto no_agent = a.sign(made.did, qor::did::SigningKeyId::Agent, bytes("x"));
  ASSERT_FALSE(no_agent);
  EXPECT_EQ(no_agent.error().message,
            "no agent key exists in DID document \xE2\x80\x94 check DID format, key custody configuration, or DHT connectivity");
  EXPECT_EQ(b.sign(made.did, qor::did::SigningKeyId::Active, bytes("x")).error().message,
            "identity '" + made.did + "' not found in registry -- was it created with py_identity_create?");

  using PK = qor::platform::PreRotationCustodyError::Kind;
  const std::vector<std::pair<PK, std::string>> codes = {
      {PK::HandleNotFound, "QOR-IDENT-1047"}, {PK::Unavailable, "QOR-IDENT-1048"},
      {PK::DeclinedByUser, "QOR-IDENT-1049"}, {PK::StorageFailed, "QOR-IDENT-1050"},
      {PK::InvalidCallbackData, "QOR-IDENT-1051"}, {PK::PublicKeyMismatch, "QOR-IDENT-1052"}};
  for (const auto& [kind, code] : codes) {
    auto e = from_identity_error(IdentityError::pre_rotation({kind, "x"}));
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.message, IdentityError::pre_rotation({kind, "x"}).to_string());
  }
  EXPECT_EQ(from_identity_error(IdentityError::migration_publish_failed(MigrationPublishStep::PublishNew,
                                                                        IdentityError::make(IdentityError::Kind::DhtPublish, "x")))
                .code,
            "QOR-IDENT-1053");
}

}  // namespace

namespace {

TEST(IdentityBackedResolver, TranslatesEveryAnswer) {
  using RK = ResolutionError::Kind;
  using K = IdentityError::Kind;
  const std::string did = "did:dht:zexample";
  struct Case {
    IdentityResult<std::optional<ResolvedDidDocument>> answer;
    ResolutionError expected;
  };
  std::vector<Case> cases = {
      {std::optional<ResolvedDidDocument>{}, {RK::NotFound, did}},
      {tl::unexpected(IdentityError::make(K::NotFound, "x")), {RK::NotFound, "x"}},
      {tl::unexpected(IdentityError::make(K::SignatureVerification, "sig")), {RK::InvalidDocument, "sig"}},
      {tl::unexpected(IdentityError::make(K::SelfCertification, "self")), {RK::InvalidDocument, "self"}},
      {tl::unexpected(IdentityError::make(K::Deserialization, "json")), {RK::InvalidDocument, "json"}},
      {tl::unexpected(IdentityError::make(K::DhtResolve, "timeout")), {RK::NetworkUnavailable, "timeout"}},
      {tl::unexpected(IdentityError::make(K::RelayQuery, "refused")), {RK::NetworkUnavailable, "refused"}},
      {tl::unexpected(IdentityError::stale_sequence(3, 5)),
       {RK::RevokedOrDowngraded, "stale sequence for " + did + ": received 3, last known 5"}},
      {tl::unexpected(IdentityError::make(K::InvalidDid, "bad")), {RK::InvalidDocument, "invalid DID format: bad"}},
  };
  for (auto& c : cases) {
    auto r = translate_resolution(did, std::move(c.answer));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected) << c.expected.text;
  }
}

TEST(IdentityBackedResolver, SigningKeysOfAResolvedDid) {
  IdentityService service(options_with(nullptr));
  auto custody = std::make_shared<qor::platform::InMemoryKeyCustody>();
  auto made = *service.create(custody, "file");
  IdentityBackedDidResolver resolver(service.resolver());
  auto active = resolver.verifying_key(made.did, qor::did::SigningKeyId::Active);
  ASSERT_TRUE(active);
  auto sig = *service.sign(made.did, qor::did::SigningKeyId::Active, bytes("m"));
  EXPECT_TRUE(qor::crypto::verify_ed25519_signature(*active, bytes("m"), sig));
  auto agent = resolver.verifying_key(made.did, qor::did::SigningKeyId::Agent);
  ASSERT_FALSE(agent);
  EXPECT_EQ(agent.error().kind, ResolutionError::Kind::InvalidDocument);
}

}  // namespace

namespace {

TEST(IdentityView, RepresentationTexts) {
  IdentityInfo info{"did:dht:zq\"x", "file", std::nullopt, std::nullopt, false};
  EXPECT_EQ(identity_repr(info), "PyIdentity(did=\"did:dht:zq\\\"x\", custody=\"file\", has_agent_key=false)");
  info.has_agent_key = true;
  info.custody = "call\nback";
  EXPECT_EQ(identity_repr(info), "PyIdentity(did=\"did:dht:zq\\\"x\", custody=\"call\\nback\", has_agent_key=true)");
  IdentityService service(options_with(nullptr));
  auto made = *service.create(std::make_shared<qor::platform::InMemoryKeyCustody>(), "file", true);
  auto doc = *service.document(made.did);
  EXPECT_EQ(document_repr(doc), "PyDIDDocument(id=\"" + made.did + "\")");
  auto methods = method_views(doc);
  ASSERT_EQ(methods.size(), 3u);
  EXPECT_EQ(methods[2].id, made.did + "#agent");
  EXPECT_EQ(methods[2].public_key_multibase, made.agent_public_key);
  EXPECT_EQ(service_views(doc).at(0).service_endpoint.rfind("sha256:", 0), 0u);
}

}  // namespace

namespace {

// A custody that cannot take keys in (as a Python provider).
struct NoImportCustody final : qor::test_support::ForwardingKeyCustody {
  qor::platform::Result<qor::platform::KeyHandle> import_ed25519_signing_key(const util::SecretBytes&) override {
    return tl::unexpected(qor::platform::PlatformError::unsupported("no import"));
  }
};

TEST(IdentityService, ACustodyThatCannotImportKeepsTheNextKeyInMemory) {
  auto storage = std::make_shared<qor::platform::InMemoryStorage>();
  IdentityService service(options_with(storage));
  auto custody = std::make_shared<NoImportCustody>();
  auto made = service.create(custody, "callback");
  ASSERT_TRUE(made) << made.error();
  auto persisted = *qor::platform::from_stored_value_bytes<PersistedIdentity>(
      **storage->retrieve(identity_record_key(made->did)));
  EXPECT_FALSE(persisted.pre_rotation_in_custody);
  IdentityService later(options_with(storage));
  auto loaded = later.load(made->did, [&](const std::string& label)
                               -> tl::expected<std::shared_ptr<qor::platform::KeyCustody>, ServiceError> {
    EXPECT_EQ(label, "callback");
    return std::shared_ptr<qor::platform::KeyCustody>(custody);
  });
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->custody, "callback");
}

}  // namespace
