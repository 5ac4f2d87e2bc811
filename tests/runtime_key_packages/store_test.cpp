// The key-package store's operations, run directly (the actor only
// serialises them): replenishment, the reservation sweep, reservations,
// cancel, publish, reconciliation from each storage state, and the
// single-use confirm's failure paths.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "fixture.h"
#include "runtime/key_packages/store.h"

namespace qor::runtime::key_packages::testing {
namespace {

using Store = KeyPackageStore;

std::vector<std::string> refs_of(const std::vector<std::pair<KpRef, util::Bytes>>& list) {
  std::vector<std::string> out;
  for (const auto& [r, b] : list) out.push_back(r);
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// ---------------------------------------------------------------- replenishment

TEST(KeyPackageReplenish, FillsTheStockToTenInGenerationOrder) {
  Rig rig;
  auto store = rig.make();
  auto added = store->replenish_to_min();
  ASSERT_TRUE(added) << added.error().to_string();
  EXPECT_EQ(*added, 10u);
  const auto pooled = refs_of(store->list_pooled());
  EXPECT_EQ(rig.index(), pooled);
  ASSERT_EQ(pooled.size(), 10u);
  EXPECT_EQ(pooled[0], kp_ref_of(store->list_pooled()[0].second));
  EXPECT_EQ(text_of(store->list_pooled()[0].second).substr(0, 4), "kp-1");
  for (const auto& ref : pooled) EXPECT_TRUE(rig.has(kp_record_key(rig.identity, ref)));
  EXPECT_EQ(*store->replenish_to_min(), 0u);
  EXPECT_EQ(rig.backend->generated, 10);
}

TEST(KeyPackageReplenish, FailuresStopTheRefill) {
  struct Case {
    std::string name;
    int fail_generate_at = 0;
    std::string fail_store;  // prefix whose writes fail
    bool bad_did = false;
    std::size_t added = 0;   // when it succeeds
    std::string error;       // else the error's beginning
  };
  const Case cases[] = {
      {"backend fails on the third", 3, "", false, 2, ""},
      {"backend fails on the first", 1, "", false, 0, "crypto operation failed: generating key package: "},
      {"record write fails", 0, "qor-kp/", false, 0, "persistence failed: kp record store: "},
      {"index write fails", 0, "qor-kp-index/", false, 0, "persistence failed: kp index store: "},
      {"malformed owning DID", 0, "", true, 0,
       "crypto operation failed: key-package actor has no valid credential (malformed owning DID)"},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.bad_did) rig.identity = "not a did";
    rig.backend->fail_generate_at = c.fail_generate_at;
    if (!c.fail_store.empty()) rig.storage->fail_store = {c.fail_store};
    auto store = rig.make();
    auto r = store->replenish_to_min();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(*r, c.added) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().to_string().rfind(c.error, 0), 0u) << c.name << ": " << r.error().to_string();
    }
    EXPECT_EQ(store->pooled_count(), c.added) << c.name;
    // Nothing unnamed is left behind: every record in storage is pooled.
    EXPECT_EQ(rig.storage->keys("qor-kp/").size(), c.added) << c.name;
  }
}

// Storage seeded as an earlier run would have left it.
struct Seed {
  Rig& rig;
  KpRef kp(int n) {
    auto pub = bytes_of("seeded-" + std::to_string(n));
    auto ref = kp_ref_of(pub);
    auto rec = encode_key_package(pub, bytes_of("seeded-secret"));
    rig.storage->put(kp_record_key(rig.identity, ref), rec->view());
    return ref;
  }
  void reservation(const std::string& rid, const KpRef& ref, std::uint64_t at) {
    rig.storage->put(reservation_key(rig.identity, rid), *encode_reservation({ref, at}));
  }
  void tombstone(const std::string& rid, const util::Bytes& value) {
    rig.storage->put(consumed_key(rig.identity, rid), value);
  }
  void lists(const std::vector<std::string>& index, const std::vector<std::string>& rids) {
    rig.storage->put(index_key(rig.identity), *encode_string_list(index));
    rig.storage->put(reservation_ids_key(rig.identity), *encode_string_list(rids));
  }
};

TEST(KeyPackageReplenish, WithoutCredentialEvenAFullStockIsRefused) {
  Rig rig;
  rig.identity = "not a did";
  Seed seed{rig};
  std::vector<std::string> index;
  for (int i = 0; i < 10; ++i) index.push_back(seed.kp(i));
  seed.lists(index, {});
  auto store = rig.make();
  ASSERT_TRUE(store->reconcile_from_storage());
  EXPECT_EQ(store->pooled_count(), 10u);
  auto r = store->replenish_to_min();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "crypto operation failed: key-package actor has no valid credential (malformed owning DID); refusing to "
            "generate inert key packages");
}

TEST(KeyPackageMaintenance, RefillsOnlyAtTheLowWaterMark) {
  struct Case {
    std::size_t reserve, burn;  // stock afterwards: 10 - burn
    int generated;
  };
  for (const auto& c : {Case{7, 6, 6}, Case{6, 5, 0}, Case{10, 0, 0}}) {
    Rig rig;
    auto store = rig.start();
    std::vector<std::string> rids;
    for (std::size_t i = 0; i < c.reserve; ++i) rids.push_back(store->reserve_first_pooled()->id);
    for (std::size_t i = 0; i < c.burn; ++i) ASSERT_TRUE(store->cancel(rids[i]));
    const int before = rig.backend->generated;
    store->maybe_replenish();
    EXPECT_EQ(rig.backend->generated - before, c.generated) << "stock " << 10 - c.burn;
  }
}

TEST(KeyPackageMaintenance, SweepsReservationsOlderThanTenMinutesAndRecountsTheStock) {
  Rig rig;
  auto store = rig.start();
  std::vector<Reservation> held;
  for (int i = 0; i < 6; ++i) held.push_back(*store->reserve_first_pooled());
  rig.clock->advance_millis(600'000);
  store->maybe_replenish();
  EXPECT_EQ(store->reserved_count(), 6u) << "exactly ten minutes is not expired";
  const int before = rig.backend->generated;
  rig.clock->advance_millis(1);
  store->maybe_replenish();
  EXPECT_EQ(store->reserved_count(), 0u);
  for (const auto& r : held) {
    EXPECT_FALSE(rig.has(reservation_key(rig.identity, r.id)));
    EXPECT_FALSE(rig.has(kp_record_key(rig.identity, kp_ref_of(r.key_package))));
    EXPECT_FALSE(contains(refs_of(store->list_pooled()), kp_ref_of(r.key_package))) << "a burnt package never returns";
  }
  EXPECT_EQ(rig.backend->generated - before, 6) << "the sweep dropped the stock to 4, so it refilled";
  EXPECT_TRUE(rig.reservation_ids().empty());
}

TEST(KeyPackageMaintenance, AFailedSweepCancelIsRetriedNextTime) {
  Rig rig;
  auto store = rig.start();
  auto r = store->reserve_first_pooled();
  rig.clock->advance_millis(600'001);
  rig.storage->fail_remove = {"qor-kp/"};
  store->maybe_replenish();
  EXPECT_TRUE(store->has_reservation(r->id));
  rig.storage->fail_remove.clear();
  store->maybe_replenish();
  EXPECT_FALSE(store->has_reservation(r->id));
}

// ---------------------------------------------------------------- reservations

TEST(KeyPackageReserve, RefusalsAsATable) {
  Rig rig;
  auto store = rig.start();
  const auto pooled = refs_of(store->list_pooled());
  auto first = store->reserve(pooled[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(rig.reservation_ids(), std::vector<std::string>{first->id});
  auto rec = decode_reservation(*rig.storage->raw(reservation_key(rig.identity, first->id)));
  EXPECT_EQ(rec->kp_ref, pooled[0]);
  EXPECT_EQ(rec->reserved_at_ms, 1'700'000'000'000u);

  auto again = store->reserve(pooled[0]);
  EXPECT_EQ(again.error().to_string(), "invalid state: key package '" + pooled[0] + "' already reserved");
  ASSERT_TRUE(store->cancel(first->id));
  again = store->reserve(pooled[0]);
  EXPECT_EQ(again.error().to_string(), "invalid key package: no pooled key package with ref '" + pooled[0] + "'");
  EXPECT_FALSE(contains(refs_of(store->list_pooled()), pooled[0]));
  for (const auto& rid : {first->id, std::string("never-issued")})
    EXPECT_EQ(store->cancel(rid).error().to_string(), "invalid state: unknown reservation");
}

TEST(KeyPackageReserve, TheCeilingIs128LiveReservations) {
  Rig rig;
  Seed seed{rig};
  std::vector<std::string> index;
  for (int i = 0; i < 130; ++i) index.push_back(seed.kp(i));
  seed.lists(index, {});
  auto store = rig.make();
  ASSERT_TRUE(store->reconcile_from_storage());
  std::vector<std::string> rids;
  for (int i = 0; i < 128; ++i) {
    auto r = store->reserve_first_pooled();
    ASSERT_TRUE(r) << i;
    rids.push_back(r->id);
  }
  auto over = store->reserve_first_pooled();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "limit exceeded: key package reservation ceiling reached (128)");
  ASSERT_TRUE(store->cancel(rids[5]));
  EXPECT_TRUE(store->reserve_first_pooled());
}

TEST(KeyPackageReserve, AFailedJournalWriteRollsTheReservationBack) {
  struct Case {
    std::string name;
    std::string fail_prefix;
    std::string error;
  };
  const Case cases[] = {
      {"reservation record", "qor-kp-reservation/", "persistence failed: reservation store: "},
      {"reservation-id list", "qor-kp-reservation-ids/", "persistence failed: reservation-ids store: "},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto store = rig.start();
    const auto first = store->list_pooled()[0].first;
    rig.storage->fail_store = {c.fail_prefix};
    auto r = store->reserve_first_pooled();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string().rfind(c.error, 0), 0u) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(store->reserved_count(), 0u) << c.name;
    EXPECT_EQ(refs_of(store->list_pooled()).back(), first) << c.name << ": rolled back to the end of the pool";
    EXPECT_TRUE(rig.storage->keys("qor-kp-reservation/").empty()) << c.name;
  }
}

TEST(KeyPackageReserve, FirstPooledRefillsAnEmptyPool) {
  Rig rig;
  auto store = rig.make();
  auto r = store->reserve_first_pooled();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(text_of(r->key_package).substr(0, 4), "kp-1");
  EXPECT_EQ(store->pooled_count(), 9u);

  Rig broken;
  broken.backend->fail_generate_at = 1;
  auto none = broken.make()->reserve_first_pooled();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string().rfind("crypto operation failed: generating key package: ", 0), 0u);
}

TEST(KeyPackageReserve, ACancelWhoseRecordDeleteFailsKeepsTheReservation) {
  Rig rig;
  auto store = rig.start();
  auto r = store->reserve_first_pooled();
  rig.storage->fail_remove = {"qor-kp/"};
  auto c = store->cancel(r->id);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string().rfind("persistence failed: kp record delete: ", 0), 0u);
  EXPECT_TRUE(store->has_reservation(r->id));
}

TEST(KeyPackagePublish, PublishesEachPooledPackageOnceAndResumesAfterAFailure) {
  Rig rig;
  auto store = rig.start();
  rig.publisher->fail_at = 4;
  auto first = store->publish();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(), "transport operation failed: publishing key package: transport operation failed: relay unreachable");
  EXPECT_EQ(rig.publisher->published.size(), 3u);
  ASSERT_TRUE(store->publish());
  ASSERT_TRUE(store->publish());
  EXPECT_EQ(rig.publisher->published.size(), 10u);
  EXPECT_EQ(rig.publisher->published[3], store->list_pooled()[3].second);
}

// ---------------------------------------------------------------- reconciliation

TEST(KeyPackageReconcile, StorageStatesAsATable) {
  const std::uint64_t now = 1'700'000'000'000;
  struct Expect {
    std::size_t pooled, reserved;
    std::vector<std::string> rid_list;  // the rewritten reservation-id list
    std::vector<std::string> gone;      // keys deleted
    std::vector<std::string> kept;      // keys still present
  };
  struct Case {
    std::string name;
    std::function<Expect(Rig&, Seed&)> setup;
  };
  const Case cases[] = {
      {"empty storage",
       [](Rig&, Seed&) { return Expect{0, 0, {}, {}, {}}; }},
      {"index names a missing record",
       [](Rig& rig, Seed& s) {
         auto a = s.kp(1);
         s.lists({a, std::string(64, 'f')}, {});
         return Expect{1, 0, {}, {}, {kp_record_key(rig.identity, a)}};
       }},
      {"live reservation",
       [](Rig& rig, Seed& s) {
         auto a = s.kp(1);
         s.reservation("r1", a, 5);
         s.lists({a}, {"r1"});
         return Expect{0, 1, {"r1"}, {}, {reservation_key(rig.identity, "r1")}};
       }},
      {"tombstone with a surviving record: record deleted, then collected",
       [](Rig& rig, Seed& s) {
         auto a = s.kp(1);
         s.reservation("r1", a, now);
         s.tombstone("r1", bytes_of(a));
         s.lists({a}, {"r1"});
         return Expect{0, 0, {}, {kp_record_key(rig.identity, a), reservation_key(rig.identity, "r1"),
                                  consumed_key(rig.identity, "r1")}, {}};
       }},
      {"reservation and tombstone under different rids: consumed wins",
       [](Rig& rig, Seed& s) {
         auto a = s.kp(1);
         s.reservation("r1", a, now);
         s.tombstone("r2", bytes_of(a));
         s.lists({a}, {"r1", "r2"});
         return Expect{0, 0, {}, {kp_record_key(rig.identity, a), reservation_key(rig.identity, "r1")}, {}};
       }},
      {"tombstone not UTF-8, reservation record readable: consumed",
       [](Rig& rig, Seed& s) {
         auto a = s.kp(1);
         s.reservation("r1", a, now);
         s.tombstone("r1", util::Bytes{0xff, 0xfe});
         s.lists({a}, {"r1"});
         return Expect{0, 0, {}, {kp_record_key(rig.identity, a)}, {}};
       }},
      {"tombstone not UTF-8, reservation record gone: rid dropped, tombstone left",
       [](Rig& rig, Seed& s) {
         auto a = s.kp(1);
         s.tombstone("r1", util::Bytes{0xc0});
         s.lists({a}, {"r1"});
         return Expect{1, 0, {}, {}, {consumed_key(rig.identity, "r1")}};
       }},
      {"reservation whose record is gone: reservation record collected",
       [](Rig& rig, Seed& s) {
         s.reservation("r1", std::string(64, 'e'), now);
         s.lists({}, {"r1"});
         return Expect{0, 0, {}, {reservation_key(rig.identity, "r1")}, {}};
       }},
      {"undecodable package record skipped",
       [](Rig& rig, Seed& s) {
         auto a = s.kp(1);
         rig.storage->put(kp_record_key(rig.identity, a), bytes_of("\x01"));
         s.lists({a}, {});
         return Expect{0, 0, {}, {}, {}};
       }},
  };
  for (const auto& c : cases) {
    Rig rig;
    Seed seed{rig};
    const auto expect = c.setup(rig, seed);
    auto store = rig.make();
    auto ok = store->reconcile_from_storage();
    ASSERT_TRUE(ok) << c.name << ": " << ok.error().to_string();
    EXPECT_EQ(store->pooled_count(), expect.pooled) << c.name;
    EXPECT_EQ(store->reserved_count(), expect.reserved) << c.name;
    EXPECT_EQ(rig.reservation_ids(), expect.rid_list) << c.name;
    EXPECT_TRUE(rig.has(index_key(rig.identity))) << c.name;
    EXPECT_EQ(rig.index().size(), expect.pooled + expect.reserved) << c.name;
    for (const auto& k : expect.gone) EXPECT_FALSE(rig.has(k)) << c.name << ": " << k;
    for (const auto& k : expect.kept) EXPECT_TRUE(rig.has(k)) << c.name << ": " << k;
  }
}

TEST(KeyPackageReconcile, AFailedStaleRecordDeleteKeepsTheTombstoneAsAnchor) {
  Rig rig;
  Seed seed{rig};
  auto a = seed.kp(1);
  seed.reservation("r1", a, 0);
  seed.tombstone("r1", bytes_of(a));
  seed.lists({a}, {"r1"});
  rig.storage->fail_remove = {"qor-kp/"};
  auto store = rig.make();
  ASSERT_TRUE(store->reconcile_from_storage());
  EXPECT_EQ(store->pooled_count(), 0u);
  EXPECT_EQ(rig.reservation_ids(), std::vector<std::string>{"r1"});
  EXPECT_TRUE(rig.has(consumed_key(rig.identity, "r1")));
  // Next start, with deletes working again, collects everything.
  rig.storage->fail_remove.clear();
  auto next = rig.make();
  ASSERT_TRUE(next->reconcile_from_storage());
  EXPECT_TRUE(rig.reservation_ids().empty());
  EXPECT_TRUE(rig.storage->keys("qor-kp-consumed/").empty());
  EXPECT_TRUE(rig.storage->keys("qor-kp/").empty());
}

TEST(KeyPackageReconcile, AReadFailureFailsClosedAndLeavesTheJournal) {
  Rig rig;
  Seed seed{rig};
  std::vector<std::string> index{seed.kp(1), seed.kp(2), seed.kp(3)};
  seed.lists(index, {});
  const auto before = *rig.storage->raw(index_key(rig.identity));
  rig.storage->fail_retrieve = {kp_record_key(rig.identity, index[2])};
  auto store = rig.make();
  auto r = store->reconcile_from_storage();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().rfind("persistence failed: kp record retrieve: ", 0), 0u);
  EXPECT_EQ(store->pooled_count(), 2u);
  EXPECT_EQ(*rig.storage->raw(index_key(rig.identity)), before);

  for (const std::string prefix : {"qor-kp-index/", "qor-kp-reservation-ids/"}) {
    Rig other;
    other.storage->fail_retrieve = {prefix};
    EXPECT_FALSE(other.make()->reconcile_from_storage()) << prefix;
  }
  Rig garbled;
  garbled.storage->put(index_key(garbled.identity), bytes_of("\x91\x01"));
  auto g = garbled.make()->reconcile_from_storage();
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().to_string().rfind("persistence failed: kp index decode: ", 0), 0u);
}

TEST(KeyPackageReconcile, ARestartKeepsPoolOrderAndReservations) {
  Rig rig;
  auto store = rig.start();
  auto r = store->reserve_first_pooled();
  const auto pooled = refs_of(store->list_pooled());
  auto next = rig.make();
  ASSERT_TRUE(next->reconcile_from_storage());
  EXPECT_EQ(refs_of(next->list_pooled()), pooled);
  EXPECT_TRUE(next->has_reservation(r->id));
}

// ---------------------------------------------------------------- confirm

TEST(KeyPackageConfirm, ConsumesOnceAndCleansUp) {
  Rig rig;
  auto store = rig.start();
  auto r = store->reserve_first_pooled();
  const auto ref = kp_ref_of(r->key_package);
  auto group = store->confirm(r->id, welcome_for(r->key_package));
  ASSERT_TRUE(group) << group.error().to_string();
  EXPECT_FALSE(rig.has(kp_record_key(rig.identity, ref)));
  EXPECT_FALSE(rig.has(reservation_key(rig.identity, r->id)));
  EXPECT_FALSE(rig.has(consumed_key(rig.identity, r->id)));
  EXPECT_TRUE(rig.reservation_ids().empty());
  EXPECT_FALSE(contains(rig.index(), ref));
  auto again = store->confirm(r->id, welcome_for(r->key_package));
  EXPECT_EQ(again.error().to_string(), "invalid state: unknown or already-consumed reservation");
}

TEST(KeyPackageConfirm, AWrongWelcomeLeavesTheReservationUsable) {
  Rig rig;
  auto store = rig.start();
  auto r = store->reserve_first_pooled();
  auto bad = store->confirm(r->id, bytes_of("welcome:someone else"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().rfind("crypto operation failed: join from welcome: ", 0), 0u);
  EXPECT_TRUE(store->confirm(r->id, welcome_for(r->key_package)));
}

TEST(KeyPackageConfirm, ARetryAfterAFailedTombstoneWriteCompletesWithoutAGroup) {
  Rig rig;
  auto store = rig.start();
  auto r = store->reserve_first_pooled();
  const auto w = welcome_for(r->key_package);
  rig.storage->fail_store = {"qor-kp-consumed/"};
  auto first = store->confirm(r->id, w);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string().rfind("persistence failed: consume tombstone: ", 0), 0u);
  EXPECT_TRUE(store->has_reservation(r->id));
  rig.storage->fail_store.clear();
  auto second = store->confirm(r->id, w);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(),
            "invalid state: reservation consumed on a prior confirm; the joined group was not retained — re-initiate "
            "the join with a fresh key package");
  EXPECT_EQ(store->confirm(r->id, w).error().to_string(), "invalid state: unknown or already-consumed reservation");
}

TEST(KeyPackageConfirm, ARetryAfterAFailedRecordDeleteIsRejectedAsReplay) {
  Rig rig;
  auto store = rig.start();
  auto r = store->reserve_first_pooled();
  const auto w = welcome_for(r->key_package);
  rig.storage->fail_remove = {"qor-kp/"};
  auto first = store->confirm(r->id, w);
  EXPECT_EQ(first.error().to_string().rfind("persistence failed: kp record delete: ", 0), 0u);
  rig.storage->fail_remove.clear();
  auto second = store->confirm(r->id, w);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(),
            "QOR-CTX-2136: key package already consumed (init-key replay rejected): key package already consumed "
            "(init-key replay rejected)");
  ASSERT_TRUE(store->cancel(r->id)) << "the reservation ends by cancel";
}

TEST(KeyPackageConfirm, DeletesFailingAfterTheTombstoneStillAnswerWithTheGroup) {
  Rig rig;
  auto store = rig.start();
  auto r = store->reserve_first_pooled();
  const auto ref = kp_ref_of(r->key_package);
  rig.storage->fail_remove = {"qor-kp-reservation/", "qor-kp-consumed/"};
  ASSERT_TRUE(store->confirm(r->id, welcome_for(r->key_package)));
  EXPECT_EQ(rig.reservation_ids(), std::vector<std::string>{r->id}) << "kept for the next start's collection";
  EXPECT_EQ(*rig.storage->raw(consumed_key(rig.identity, r->id)), bytes_of(ref)) << "the tombstone is the bare kp_ref";
  rig.storage->fail_remove.clear();
  auto next = rig.make();
  ASSERT_TRUE(next->reconcile_from_storage());
  EXPECT_TRUE(rig.reservation_ids().empty());
  EXPECT_FALSE(rig.has(consumed_key(rig.identity, r->id)));
  EXPECT_FALSE(rig.has(reservation_key(rig.identity, r->id)));
}
}  // namespace
}  // namespace qor::runtime::key_packages::testing
