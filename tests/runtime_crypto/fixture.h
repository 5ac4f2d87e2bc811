#pragma once
// Members with their own providers and backends, a shared consumed-init-key
// store, and helpers that join one member to another's context group.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "clock/clock.h"
#include "mls/credential/memory_keys.h"
#include "platform/in_memory_storage.h"
#include "protocol/envelope/inner.h"
#include "runtime/crypto/hpke_backend.h"
#include "runtime/crypto/mls/production_backend.h"
#include "runtime/crypto/mls/provider.h"
#include "runtime/crypto/mls/storage_adapter.h"

namespace qor::runtime::crypto::mls::testing {

using provider::MlsCryptoProvider;
using production_backend::ProductionMlsBackend;

inline std::string did_of(const std::string& name) { return "did:dht:z" + name; }

// Every test member's DID key, held in memory: each member binds its own
// leaves with it and resolves the others'.
inline const std::shared_ptr<qor::mls::credential::InMemoryMemberKeys>& test_keys() {
  static const auto keys = std::make_shared<qor::mls::credential::InMemoryMemberKeys>();
  return keys;
}
inline qor::mls::group::MemberKeys member_keys(const std::string& did) {
  if (!test_keys()->resolve(did, did::SigningKeyId::Active)) test_keys()->generate(did);
  return {test_keys(), test_keys()};
}

// Allows every membership change, or refuses all with a text; records what it saw.
struct FixedAuthoriser final : provider::MembershipAuthoriser {
  std::string refusal;
  mutable std::vector<qor::mls::group::MembershipChange> seen;
  tl::expected<void, std::string> authorise(const ContextId&,
                                            const qor::mls::group::MembershipChange& change) const override {
    seen.push_back(change);
    if (refusal.empty()) return {};
    return tl::unexpected(refusal);
  }
};

inline ContextId ctx_id(std::uint8_t fill) {
  ContextId id;
  id.fill(fill);
  return id;
}

inline const util::Bytes ROUTING(32, 0x42);

struct Member {
  std::string did;
  std::shared_ptr<ProductionMlsBackend> backend;
  std::shared_ptr<MlsCryptoProvider> provider;

  explicit Member(const std::string& name, std::shared_ptr<const clock::Clock> clock = std::make_shared<clock::SystemClock>())
      : did(did_of(name)), backend(std::make_shared<ProductionMlsBackend>(clock, member_keys(did))) {
    provider = MlsCryptoProvider::with_backends(did, backend, std::make_shared<hpke_backend::ProductionHpkeBackend>(),
                                                clock, member_keys(did));
    provider->set_membership_authoriser(std::make_shared<FixedAuthoriser>());
    backend->set_consumed_init_key_store(std::make_shared<storage_adapter::SpawnBlockingStorageAdapter>(
        std::make_shared<platform::InMemoryStorage>()));
  }

  backend::GeneratedKeyPackage key_package() {
    auto cred = provider->make_credential();
    EXPECT_TRUE(cred);
    auto kp = backend->generate_key_package(*cred, provider->wrapping_public_key());
    EXPECT_TRUE(kp) << kp.error().text();
    return std::move(*kp);
  }
};

// `joiner` joins `owner`'s group of `id`; the joiner's record is installed.
inline void join(Member& owner, Member& joiner, const ContextId& id) {
  auto kp = joiner.key_package();
  auto added = owner.provider->add_member(id, joiner.did, util::ByteView(kp.key_package));
  ASSERT_TRUE(added) << added.error().to_string();
  auto group = joiner.backend->join_from_welcome(added->welcome, std::move(kp.signer_state), kp.key_package);
  ASSERT_TRUE(group) << group.error().text();
  ASSERT_TRUE(joiner.provider->install_joined_group(id, std::move(*group)));
}

// Hands `from`'s sender key to `to` through the queued distribution messages.
inline void deliver_sender_key(Member& from, Member& to, const ContextId& id) {
  auto queued = from.provider->drain_pending_sender_key_messages(id);
  ASSERT_TRUE(queued);
  for (auto& [recipient, bytes] : *queued) {
    if (recipient != to.did) continue;
    auto sealed = from.provider->mls_encrypt_management(id, bytes, ROUTING, 300);
    ASSERT_TRUE(sealed) << sealed.error().to_string();
    auto opened = to.provider->open(id, context_key(id), *sealed);
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto* m = std::get_if<provider::Management>(&*opened);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sender_did, from.did);
    auto ok = to.provider->process_incoming_sender_key(id, m->sender_did, m->payload);
    ASSERT_TRUE(ok) << ok.error().to_string();
  }
}

inline protocol::envelope::inner::InnerEnvelope envelope(const ContextId& id, const std::string& sender,
                                                         const std::string& text) {
  protocol::envelope::inner::InnerEnvelope e;
  e.context_id = context_key(id);
  e.sender_did = sender;
  e.payload.assign(text.begin(), text.end());
  return e;
}

}  // namespace qor::runtime::crypto::mls::testing
