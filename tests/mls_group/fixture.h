#pragma once
// Shared helpers: members with credentials, a settable clock, and a small
// context record standing in for the context's extension record.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "clock/clock.h"
#include "mls/credential/memory_keys.h"
#include "mls/group/context_extension.h"
#include "mls/group/encrypt.h"
#include "mls/group/group.h"
#include "mls/group/ratchet.h"
#include "mls/tls_codec.h"

namespace qor::mls::testing {

using namespace qor::mls::group;
using error::MlsError;

inline constexpr std::uint64_t T0 = 1'700'000'000;

// The DID keys of every test member, held in memory.
inline const std::shared_ptr<credential::InMemoryMemberKeys>& test_keys() {
  static const auto keys = std::make_shared<credential::InMemoryMemberKeys>();
  return keys;
}
inline MemberKeys keys() { return MemberKeys{test_keys(), test_keys()}; }
inline const MemberBindingSigner& binder() { return *test_keys(); }
inline std::shared_ptr<const MemberKeyResolver> resolver() { return test_keys(); }

// A member's credential; its DID key is made on first use.
inline QorCredential cred(const std::string& name, did::SigningKeyId key_id = did::SigningKeyId::Active) {
  auto did = "did:dht:z" + name;
  if (!test_keys()->resolve(did, key_id)) test_keys()->generate(did, key_id);
  return *QorCredential::create(did, std::nullopt, key_id);
}

// The DID a key package's credential names.
inline std::string named(const ::mls::KeyPackage& kp) {
  auto c = QorCredential::from_bytes(kp.leaf_node.credential.identity);
  return c ? c->did : std::string();
}

// Lets every member change membership, or lets no one.
struct FixedAuthoriser final : MembershipAuthoriser {
  std::string refusal;  // empty: allowed
  mutable std::vector<MembershipChange> seen;
  tl::expected<void, std::string> authorise(const MembershipChange& change) const override {
    seen.push_back(change);
    if (refusal.empty()) return {};
    return tl::unexpected(refusal);
  }
};
inline QorMlsGroup authorised(QorMlsGroup g) {
  g.set_membership_authoriser(std::make_shared<FixedAuthoriser>());
  return g;
}

inline WrappingKey wkey(std::uint8_t fill) {
  WrappingKey k;
  k.fill(fill);
  return k;
}

// Canonical form: the text itself; anything not starting with "ctx:" fails to read.
struct TestContext {
  std::string name;
  bool fail_encoding = false;
  tl::expected<util::Bytes, std::string> to_canonical_bytes() const {
    if (fail_encoding) return tl::unexpected(std::string("canonical serialization failed: refused"));
    auto t = "ctx:" + name;
    return util::Bytes(t.begin(), t.end());
  }
  static tl::expected<TestContext, std::string> from_canonical_bytes(util::ByteView b) {
    std::string t(b.begin(), b.end());
    if (t.rfind("ctx:", 0) != 0) return tl::unexpected(std::string("canonical deserialization failed: not a record"));
    return TestContext{t.substr(4)};
  }
};

template <class T>
T must(tl::expected<T, MlsError> r) {
  if (!r) ADD_FAILURE() << r.error().text();
  return std::move(*r);
}

inline util::Bytes wire(const ::mls::MlsMessage& m) { return ::mls::tls::encode(m); }

// Joins `name` through `adder`'s group; returns the joined group.
inline QorMlsGroup invite(QorMlsGroup& adder, const std::string& name, const clock::Clock& clk,
                          std::optional<WrappingKey> key = std::nullopt, util::Bytes* commit_out = nullptr) {
  auto kp = must(generate_key_package_with_context_params(cred(name), key, clk, binder()));
  auto added = must(add_member(adder, named(kp.bundle.key_package), kp.bundle.key_package, clk));
  if (commit_out) *commit_out = wire(added.commit);
  return authorised(
      must(join_group_from_bytes(wire(added.welcome), std::move(kp.storage), std::move(kp.signer), resolver())));
}

inline encrypt::DecryptedContent receive(QorMlsGroup& g, util::ByteView bytes, const clock::Clock& clk) {
  auto r = encrypt::decrypt_with_sender_did(g, bytes, clk);
  if (!r) ADD_FAILURE() << r.error().text();
  return r ? std::move(*r) : encrypt::DecryptedContent{};
}

inline util::Bytes send(QorMlsGroup& g, std::string_view text) {
  auto m = must(encrypt::encrypt(g, util::as_bytes(text)));
  return must(encrypt::serialize_ciphertext(m));
}

inline std::string text_of(const encrypt::DecryptedContent& c) {
  const auto* app = std::get_if<encrypt::ApplicationMessage>(&c);
  return app ? std::string(app->plaintext.begin(), app->plaintext.end()) : std::string("<not application>");
}

inline std::string sender_of(const encrypt::DecryptedContent& c) {
  return std::visit([](const auto& v) { return v.sender_did; }, c);
}

}  // namespace qor::mls::testing
