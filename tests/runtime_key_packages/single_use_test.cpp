// A key package serves one join, whatever point a confirm is killed at.
// Real MLS: an inviter adds the joiner with the reserved key package, the
// joiner's confirm is cut off after k writes (the process dies there), and a
// new store starts over the same storage. Across the first confirm, a retry
// after the restart and a direct join with a copy of the private state, at
// most one join ever succeeds; and once the reservation has expired nothing
// of it is left in storage.
#include <gtest/gtest.h>

#include "fixture.h"

namespace qor::runtime::key_packages::testing {
namespace {

namespace prov = crypto::mls::provider;

struct AllowAll final : prov::MembershipAuthoriser {
  tl::expected<void, std::string> authorise(const crypto::mls::ContextId&,
                                            const qor::mls::group::MembershipChange&) const override {
    return {};
  }
};

struct Inviter {
  std::string did = did_of("alice");
  std::shared_ptr<const clock::Clock> clock = std::make_shared<clock::SystemClock>();
  std::shared_ptr<ProductionMlsBackend> backend = std::make_shared<ProductionMlsBackend>(clock, member_keys(did));
  std::shared_ptr<prov::MlsCryptoProvider> provider = prov::MlsCryptoProvider::with_backends(
      did, backend, std::make_shared<crypto::hpke_backend::ProductionHpkeBackend>(), clock, member_keys(did));
  crypto::mls::ContextId id{};
  Inviter() {
    id.fill(7);
    provider->set_membership_authoriser(std::make_shared<AllowAll>());
    EXPECT_TRUE(provider->create_mls_group(id));
  }
  util::Bytes welcome(const std::string& joiner, const util::Bytes& kp) {
    auto added = provider->add_member(id, joiner, kp);
    EXPECT_TRUE(added) << added.error().to_string();
    return added->welcome;
  }
};

enum class Outcome { CompletedAtOnce, CompletedOnRetry, Burnt };

TEST(KeyPackageSingleUse, EveryCrashPointOfAConfirm) {
  // Writes of a confirm, in order: 1 the backend's consumed init-key marker,
  // 2 the package record deleted, 3 the consumption tombstone, 4 the
  // reservation record deleted, 5 the tombstone deleted, 6 the index, 7 the
  // reservation-id list.
  struct Case {
    int writes_before_kill;
    Outcome outcome;
  };
  const Case cases[] = {
      {0, Outcome::CompletedOnRetry},  // killed before the init-key marker: nothing consumed
      {1, Outcome::Burnt},             // marker written, record not deleted: the key package is dead
      {2, Outcome::Burnt},             // record deleted, no tombstone yet
      {3, Outcome::CompletedAtOnce},   // tombstone written: consumption durable, cleanup left to the restart
      {4, Outcome::CompletedAtOnce},
      {5, Outcome::CompletedAtOnce},   // before the journal rewrites
      {6, Outcome::CompletedAtOnce},   // index written, reservation-id list not
      {-1, Outcome::CompletedAtOnce},  // not killed
  };
  const std::string bob = did_of("bob");
  for (const auto& c : cases) {
    SCOPED_TRACE("killed after " + std::to_string(c.writes_before_kill) + " writes");
    Inviter alice;
    auto storage = std::make_shared<FaultyStorage>();
    auto clock = std::make_shared<clock::ManualClock>(clock::SystemClock{}.now_millis());
    auto make_backend = [&] {
      auto b = std::make_shared<ProductionMlsBackend>(std::make_shared<clock::SystemClock>(), member_keys(bob));
      b->set_consumed_init_key_store(storage);
      return b;
    };
    auto first = std::make_unique<KeyPackageStore>(bob, KeyPackageStoreDeps{make_backend(), storage, nullptr, clock, {}});
    ASSERT_TRUE(first->reconcile_from_storage());
    ASSERT_TRUE(first->replenish_to_min());
    auto r = first->reserve_first_pooled();
    ASSERT_TRUE(r) << r.error().to_string();
    const auto ref = kp_ref_of(r->key_package);
    auto saved = decode_key_package(*storage->raw(kp_record_key(bob, ref)));
    ASSERT_TRUE(saved);
    const auto welcome = alice.welcome(bob, r->key_package);

    storage->kill_after(c.writes_before_kill);
    auto at_once = first->confirm(r->id, welcome);
    first.reset();            // the process dies
    storage->kill_after(-1);  // and a new one starts over the same storage

    auto backend = make_backend();
    auto second = std::make_unique<KeyPackageStore>(bob, KeyPackageStoreDeps{backend, storage, nullptr, clock, {}});
    ASSERT_TRUE(second->reconcile_from_storage());
    for (const auto& [pooled, bytes] : second->list_pooled()) EXPECT_NE(pooled, ref) << "served again";

    int joins = at_once ? 1 : 0;
    bool retried = false;
    if (second->has_reservation(r->id)) {
      auto retry = second->confirm(r->id, welcome);
      retried = retry.has_value();
      joins += retried ? 1 : 0;
    }
    auto direct = backend->join_from_welcome(welcome, util::SecretBytes(util::ByteView(saved->signer_state)), r->key_package);
    joins += direct ? 1 : 0;
    if (!direct) {
      EXPECT_EQ(direct.error().text(), "key package replay: init key already consumed");
    }

    switch (c.outcome) {
      case Outcome::CompletedAtOnce: EXPECT_TRUE(at_once) << at_once.error().to_string(); break;
      case Outcome::CompletedOnRetry: EXPECT_TRUE(retried); break;
      case Outcome::Burnt: EXPECT_FALSE(at_once); EXPECT_FALSE(retried); break;
    }
    EXPECT_LE(joins, 1) << "a key package joined twice";

    // Past the reservation TTL nothing of the reservation is left.
    clock->advance_millis(RESERVATION_TTL_MS + 1);
    second->maybe_replenish();
    EXPECT_FALSE(second->has_reservation(r->id));
    auto restart = std::make_unique<KeyPackageStore>(bob, KeyPackageStoreDeps{make_backend(), storage, nullptr, clock, {}});
    ASSERT_TRUE(restart->reconcile_from_storage());
    EXPECT_FALSE(storage->raw(kp_record_key(bob, ref)));
    EXPECT_FALSE(storage->raw(reservation_key(bob, r->id)));
    EXPECT_FALSE(storage->raw(consumed_key(bob, r->id)));
    auto ids = decode_string_list(*storage->raw(reservation_ids_key(bob)));
    EXPECT_TRUE(ids->empty());
  }
}

}  // namespace
}  // namespace qor::runtime::key_packages::testing
