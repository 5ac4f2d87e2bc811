#pragma once
// A fixed two-member group of the group layer for the qor_mls_decrypt target
// and its seeds: Alice creates it and adds Bob; Bob is kept as his exported
// storage and signer, the form in which a member's group is saved. Built
// after `use_fixed_random()` and with a fixed clock, so every process that
// builds it gets the same keys, secrets and messages.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "clock/clock.h"
#include "fuzz_support.h"
#include "mls/credential/memory_keys.h"
#include "mls/group/encrypt.h"
#include "mls/group/group.h"
#include "mls/tls_codec.h"

namespace fuzzing {

inline constexpr std::uint64_t QOR_MLS_T0 = 1'700'000'000;

struct QorMlsFixture {
  qor::clock::ManualClock clock{QOR_MLS_T0 * 1000};
  qor::mls::group::QorMlsGroup alice;
  qor::mls::group::StorageEntries bob_entries;
  util::SecretBytes bob_seed;
  util::Bytes group_id;
};

template <class T, class E>
T must_ok(tl::expected<T, E> r) {
  if (!r) std::abort();
  return std::move(*r);
}

// The members' DID keys, from fixed seeds (the name's bytes, zero-padded).
inline const std::shared_ptr<qor::mls::credential::InMemoryMemberKeys>& fixture_keys() {
  static const auto keys = std::make_shared<qor::mls::credential::InMemoryMemberKeys>();
  return keys;
}
inline qor::mls::group::MemberKeys fixture_member_keys() { return {fixture_keys(), fixture_keys()}; }

// Lets every member change membership, so that commits are merged.
struct AllowAllMembership final : qor::mls::group::MembershipAuthoriser {
  tl::expected<void, std::string> authorise(const qor::mls::group::MembershipChange&) const override { return {}; }
};
inline qor::mls::group::QorMlsGroup allow_membership(qor::mls::group::QorMlsGroup g) {
  g.set_membership_authoriser(std::make_shared<AllowAllMembership>());
  return g;
}

inline qor::mls::group::QorCredential fixture_credential(const std::string& name) {
  auto did = "did:dht:z" + name;
  util::Bytes seed(32, 0);
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 32), seed.begin());
  if (!fixture_keys()->resolve(did, qor::did::SigningKeyId::Active))
    (void)fixture_keys()->add(did, qor::did::SigningKeyId::Active, seed);
  return must_ok(qor::mls::group::QorCredential::create(did, std::nullopt, qor::did::SigningKeyId::Active));
}

// Joins `name` through Alice's group; the commit goes to `commit_out` if given.
inline qor::mls::group::QorMlsGroup fixture_invite(QorMlsFixture& f, const std::string& name,
                                                   util::Bytes* commit_out = nullptr) {
  namespace g = qor::mls::group;
  auto kp = must_ok(g::generate_key_package_with_context_params(fixture_credential(name), std::nullopt, f.clock,
                                                                *fixture_keys()));
  auto added = must_ok(g::add_member(f.alice, "did:dht:z" + name, kp.bundle.key_package, f.clock));
  if (commit_out) *commit_out = ::mls::tls::encode(added.commit);
  return allow_membership(must_ok(g::join_group_from_bytes(::mls::tls::encode(added.welcome), std::move(kp.storage),
                                                           std::move(kp.signer), fixture_keys())));
}

// Held by pointer: the clock cannot move.
inline std::unique_ptr<QorMlsFixture> make_qor_mls_fixture() {
  namespace g = qor::mls::group;
  use_fixed_random();
  auto owner = std::make_unique<QorMlsFixture>();
  auto& f = *owner;
  g::WrappingKey key;
  key.fill(0xA1);
  f.alice = allow_membership(
      must_ok(g::create_group_with_wrapping_key(fixture_credential("alice"), key, f.clock, fixture_member_keys())));
  auto bob = fixture_invite(f, "bob");
  f.bob_entries = must_ok(bob.storage_entries());
  auto signer = must_ok(bob.signer_key_pair());
  f.bob_seed = signer->private_key();
  f.group_id = must_ok(bob.group_id());
  return owner;
}

// Bob as a fresh process would load him.
inline qor::mls::group::QorMlsGroup load_bob(const QorMlsFixture& f) {
  namespace g = qor::mls::group;
  auto signer = must_ok(g::EagerDropSigner::from_private_key(f.bob_seed.view()));
  return allow_membership(
      must_ok(g::load_group(g::storage_from_entries(f.bob_entries), std::move(signer), f.group_id, fixture_keys())));
}

}  // namespace fuzzing
