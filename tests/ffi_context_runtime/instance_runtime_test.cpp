#include "ffi/context_runtime/instance_runtime.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/in_memory_storage.h"
#include "primitives/primitives.h"
#include "mls/credential/credential.h"
#include "runtime/crypto/mls/context_key.h"
#include "runtime/executor/runtime.h"

namespace qor::ffi::context_runtime {
namespace {

// Identities held in memory; other DIDs resolve only when published here.
class FakeKeys final : public KeySource {
 public:
  // A new identity held here; its DID names its key.
  std::string hold() {
    auto pair = primitives::ed25519_generate();
    did::PublicKey pk{};
    std::copy(pair.public_key.begin(), pair.public_key.end(), pk.begin());
    std::string did = did::did_from_ed25519_public_key(pk).as_str();
    held_.emplace(did, std::move(pair));
    published_[did] = pk;
    return did;
  }
  void publish(const std::string& did, did::PublicKey key) { published_[did] = key; }
  void unpublish(const std::string& did) { published_.erase(did); }

  bool holds(const std::string& did) const override { return held_.contains(did); }
  tl::expected<util::Bytes, std::string> sign(const std::string& did, did::SigningKeyId,
                                              util::ByteView message) const override {
    auto it = held_.find(did);
    if (it == held_.end()) return tl::unexpected("not held: " + did);
    auto s = primitives::ed25519_sign(it->second.secret.view(), message);
    if (!s) return tl::unexpected(std::string("sign failed"));
    return *s;
  }
  tl::expected<did::PublicKey, std::string> resolve_key(const std::string& did, did::SigningKeyId) const override {
    ++resolutions;
    auto it = published_.find(did);
    if (it == published_.end()) return tl::unexpected("DID not found: " + did);
    return it->second;
  }
  mutable int resolutions = 0;

 private:
  std::map<std::string, primitives::Ed25519KeyPair> held_;
  std::map<std::string, did::PublicKey> published_;
};

struct Rig {
  std::unique_ptr<qor::runtime::executor::Runtime> rt =
      std::move(*qor::runtime::executor::Runtime::create({.workers = 2, .blocking_threads = 2}));
  std::shared_ptr<FakeKeys> keys = std::make_shared<FakeKeys>();
  std::shared_ptr<platform::Storage> storage = std::make_shared<platform::InMemoryStorage>();

  InstanceRuntimeOptions options() {
    InstanceRuntimeOptions o;
    o.runtime = rt.get();
    o.keys = keys;
    o.storage = storage;
    return o;
  }
};

TEST(InstanceRuntime, RefusesToBuildWithoutWhatItDependsOn) {
  Rig rig;
  struct Case {
    const char* name;
    std::function<void(InstanceRuntimeOptions&)> spoil;
    const char* error_part;
  };
  const std::vector<Case> cases{
      {"no runtime", [](InstanceRuntimeOptions& o) { o.runtime = nullptr; }, "needs a runtime"},
      {"no key source", [](InstanceRuntimeOptions& o) { o.keys = nullptr; }, "needs a key source"},
      {"no storage", [](InstanceRuntimeOptions& o) { o.storage = nullptr; },
       "storage-before-supervisor precondition failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = rig.options();
    c.spoil(o);
    auto r = InstanceRuntime::create(std::move(o));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
}

// Each identity gets its own provider, whichever asked first; identities
// created after the runtime was built are served too.
TEST(InstanceRuntime, MlsProvidersArePerIdentityAndOnlyForHeldOnes) {
  Rig rig;
  auto alice = rig.keys->hold();
  auto ir = *InstanceRuntime::create(rig.options());
  auto a = ir->mls_provider(alice);
  ASSERT_TRUE(a) << a.error();
  auto bob = rig.keys->hold();  // created later
  auto b = ir->mls_provider(bob);
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(*a, *b);
  EXPECT_EQ((*a)->local_did(), alice);
  EXPECT_EQ((*b)->local_did(), bob);
  EXPECT_EQ(*ir->mls_provider(alice), *a);  // made once
  auto stranger = ir->mls_provider("did:dht:mallory");
  ASSERT_FALSE(stranger);
  EXPECT_NE(stranger.error().find("not held by this instance"), std::string::npos);

  // Each provider binds its leaves with its own identity's key.
  auto id_a = qor::runtime::crypto::mls::context_id_to_bytes(std::string(64, 'a'));
  auto id_b = qor::runtime::crypto::mls::context_id_to_bytes(std::string(64, 'b'));
  auto made = (*a)->create_mls_group(id_a);
  ASSERT_TRUE(made) << made.error().to_string();
  ASSERT_TRUE((*b)->create_mls_group(id_b));
  EXPECT_TRUE((*a)->has_group(id_a));
  EXPECT_FALSE((*a)->has_group(id_b));
}

// A member's leaf is accepted only when its binding verifies under the key
// its DID resolves to; a DID that does not resolve is refused.
TEST(InstanceRuntime, MemberBindingsAreCheckedAgainstResolvedKeys) {
  Rig rig;
  auto alice = rig.keys->hold();
  auto bob = rig.keys->hold();
  auto ir = *InstanceRuntime::create(rig.options());
  auto a = *ir->mls_provider(alice);
  auto b = *ir->mls_provider(bob);
  auto credential = mls::credential::QorCredential::create(bob, std::nullopt, did::SigningKeyId::Active);
  ASSERT_TRUE(credential);
  auto package = b->mls_backend()->generate_key_package(*credential, std::nullopt);
  ASSERT_TRUE(package) << package.error().text();
  auto accepted = a->validate_key_package(bob, util::ByteView(package->key_package));
  EXPECT_TRUE(accepted) << accepted.error().to_string();
  rig.keys->unpublish(bob);
  EXPECT_FALSE(a->validate_key_package(bob, util::ByteView(package->key_package)));
}

TEST(InstanceRuntime, KeyResolverAnswersOnlyResolvedKeys) {
  Rig rig;
  did::PublicKey published{};
  published.fill(7);
  rig.keys->publish("did:dht:peer", published);
  auto ir = *InstanceRuntime::create(rig.options());
  auto resolve = ir->key_resolver();
  EXPECT_EQ(resolve(did::DID("did:dht:peer"), did::SigningKeyId::Active), published);
  EXPECT_EQ(resolve(did::DID("did:dht:unknown"), did::SigningKeyId::Active), std::nullopt);
  // Published after the resolver was handed out: seen at the next call.
  rig.keys->publish("did:dht:late", published);
  EXPECT_EQ(resolve(did::DID("did:dht:late"), did::SigningKeyId::Agent), published);
}

TEST(InstanceRuntime, RegistersOnlyHeldIdentitiesWithTheSupervisor) {
  Rig rig;
  auto alice = rig.keys->hold();
  auto ir = *InstanceRuntime::create(rig.options());
  ASSERT_TRUE(ir->register_local_did(alice));
  EXPECT_TRUE(ir->supervisor()->holds_identity(alice));
  auto refused = ir->register_local_did("did:dht:mallory");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(ir->supervisor()->holds_identity("did:dht:mallory"));
  ir->shutdown_all_contexts();
}

TEST(InstanceRuntime, TransportChoiceCanChangeAfterContextsExist) {
  Rig rig;
  auto ir = *InstanceRuntime::create(rig.options());
  EXPECT_EQ(ir->transport().kind, TransportChoice::Kind::NotConfigured);
  ir->set_transport({TransportChoice::Kind::Local, "", "did:dht:alice"});
  EXPECT_EQ(ir->transport().kind, TransportChoice::Kind::Local);
  ir->set_transport({TransportChoice::Kind::Relay, "ws://127.0.0.1:9", "did:dht:alice"});
  EXPECT_EQ(ir->transport().relay_url, "ws://127.0.0.1:9");
}

TEST(InstanceRuntime, RestoreWithNothingPersistedSucceedsAndFlushHasNothingToDo) {
  Rig rig;
  auto ir = *InstanceRuntime::create(rig.options());
  EXPECT_TRUE(ir->restore_all_contexts());
  EXPECT_TRUE(ir->flush_all_contexts());
  ir->shutdown_all_contexts();
}

}  // namespace
}  // namespace qor::ffi::context_runtime

namespace qor::ffi::context_runtime {
namespace {

struct MarkerHandlers : qor::runtime::actor::FamilyHandlers {};

TEST(InstanceRuntime, FamiliesAreBuiltOverTheRuntimeAndDeliveriesReachTheSink) {
  Rig rig;
  auto marker = std::make_shared<MarkerHandlers>();
  std::weak_ptr<InstanceRuntime> seen;
  std::vector<std::string> delivered;
  auto o = rig.options();
  o.families = [&](std::weak_ptr<InstanceRuntime> rt) {
    seen = rt;
    qor::runtime::actor::FamilySlots slots;
    slots.messaging = marker;
    return slots;
  };
  o.deliver = [&](const std::string& ctx, const std::string& sender, util::Bytes payload,
                  double ts) -> tl::expected<void, std::string> {
    if (ctx == "refused") return tl::unexpected(std::string("no queue"));
    delivered.push_back(ctx + "|" + sender + "|" + std::string(payload.begin(), payload.end()) + "|" +
                        std::to_string(static_cast<long>(ts)));
    return {};
  };
  auto ir = *InstanceRuntime::create(std::move(o));
  EXPECT_EQ(seen.lock(), ir);
  EXPECT_EQ(ir->handlers()->slots().messaging, marker);
  EXPECT_EQ(ir->handlers()->slots().lifecycle, nullptr);
  ASSERT_TRUE(ir->deliver("ctx", "did:dht:peer", util::Bytes{'h', 'i'}, 1700000000));
  EXPECT_EQ(delivered, (std::vector<std::string>{"ctx|did:dht:peer|hi|1700000000"}));
  auto refused = ir->deliver("refused", "did:dht:peer", {}, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no queue");

  auto bare = *InstanceRuntime::create(rig.options());
  EXPECT_FALSE(bare->deliver("ctx", "did:dht:peer", {}, 0));
}

}  // namespace
}  // namespace qor::ffi::context_runtime
