#include "runtime/crypto/mls/crypto_snapshot.h"

#include <gtest/gtest.h>

#include "../msgpack/freed_memory.h"
#include "fixture.h"
#include "msgpack/writer.h"

namespace qor::runtime::crypto::mls::testing {
namespace {

using snapshot::RecvPosition;

struct Snapshots : ::testing::Test {
  Member alice{"alice"};
  Member bob{"bob"};
  ContextId id = ctx_id(0x33);

  void SetUp() override {
    ASSERT_TRUE(alice.provider->create_mls_group(id));
    join(alice, bob, id);
    ASSERT_TRUE(alice.provider->distribute_sender_key(id, bob.did));
    deliver_sender_key(alice, bob, id);
  }
  util::Bytes seal(const std::string& text) {
    return *alice.provider->seal(id, envelope(id, alice.did, text), ROUTING, 60);
  }
};

TEST_F(Snapshots, ExportThenRestoreCarriesTheWholeState) {
  ASSERT_TRUE(bob.provider->open(id, context_key(id), seal("one")));
  auto exported = bob.provider->export_crypto_state(id);
  ASSERT_TRUE(exported) << exported.error().to_string();
  const auto& b = exported->view();
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(b[0], 0x8f);
  EXPECT_EQ(b[1], 0xb3);
  EXPECT_EQ(std::string(b.begin() + 2, b.begin() + 21), "mls_storage_entries");

  // A fresh identity takes the state over, wrapping pair included.
  Member bob2{"bob"};
  ASSERT_TRUE(bob2.provider->restore_crypto_state(id, exported->view()));
  EXPECT_EQ(bob2.provider->wrapping_public_key(), bob.provider->wrapping_public_key());
  auto before = bob.provider->summary(id);
  auto after = bob2.provider->summary(id);
  EXPECT_EQ(after->recv_sequence_tracker, before->recv_sequence_tracker);
  EXPECT_EQ(after->member_wrapping_keys, before->member_wrapping_keys);
  EXPECT_EQ(after->sender_key_epoch, before->sender_key_epoch);
  EXPECT_EQ(bob2.provider->export_sender_key_epochs(id), bob.provider->export_sender_key_epochs(id));

  // The restored member reads the next message and the floor still holds.
  auto opened = bob2.provider->open(id, context_key(id), seal("two"));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(std::get<provider::OpenedEnvelope>(*opened).envelope.payload, (util::Bytes{'t', 'w', 'o'}));
}

// What the receiving side was still waiting for survives an export and a
// restore into a fresh identity: a frame missing below the highest opened
// one, a frame sealed under the sender's previous key, and the receive
// road's saved order; each late frame opens once.
TEST_F(Snapshots, LateFramesAndThePreviousKeyOutliveARestore) {
  auto one = seal("one");
  auto two = seal("two");
  auto three = seal("three");
  auto before_rotation = seal("four");
  ASSERT_TRUE(alice.provider->rotate_sender_key(id));
  deliver_sender_key(alice, bob, id);
  auto after_rotation = seal("five");
  for (const auto* m : {&one, &three, &after_rotation}) ASSERT_TRUE(bob.provider->open(id, context_key(id), *m));
  ASSERT_TRUE(bob.provider->set_receive_order(id, util::Bytes{1, 2, 3}));
  auto exported = bob.provider->export_crypto_state(id);
  ASSERT_TRUE(exported) << exported.error().to_string();

  Member bob2{"bob"};
  EXPECT_FALSE(bob2.provider->receive_order(id));
  ASSERT_TRUE(bob2.provider->restore_crypto_state(id, exported->view()));
  EXPECT_EQ(bob2.provider->receive_order(id), (util::Bytes{1, 2, 3}));
  for (const auto* late : {&two, &before_rotation}) {
    auto opened = bob2.provider->open(id, context_key(id), *late);
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_FALSE(bob2.provider->open(id, context_key(id), *late)) << "opened twice";
  }
  for (const auto* taken : {&one, &three, &after_rotation}) EXPECT_FALSE(bob2.provider->open(id, context_key(id), *taken));
}

// The export holds the group's secrets and the identity's keys in the clear:
// encoding it must leave no copy of them in freed memory.
TEST_F(Snapshots, ExportLeavesNoCopyInFreedMemory) {
  util::SecretBytes pattern;
  {
    auto first = bob.provider->export_crypto_state(id);
    ASSERT_TRUE(first) << first.error().to_string();
    auto snap = snapshot::decode(first->view());
    ASSERT_TRUE(snap);
    ASSERT_FALSE(snap->mls_storage_entries.empty());
    // How the first stored MLS entry (group state or key, secrets inside) is
    // written in the export: an array of integers.
    const auto& value = snap->mls_storage_entries.front().second;
    msgpack::Writer w(pattern);
    w.array_header(value.size());
    for (std::size_t i = 0; i < value.size() && pattern.size() < 96; ++i) w.uint(value[i]);
  }
  freed_memory::Watch watch(pattern.view());
  {
    auto exported = bob.provider->export_crypto_state(id);
    ASSERT_TRUE(exported);
    EXPECT_GT(exported->size(), pattern.size());
  }
  EXPECT_EQ(watch.blocks(), 0);
}

TEST_F(Snapshots, EmptyInputsAndUnknownContexts) {
  EXPECT_TRUE(alice.provider->export_crypto_state(ctx_id(1))->view().empty());
  EXPECT_TRUE(alice.provider->restore_crypto_state(ctx_id(1), {}));
  EXPECT_FALSE(alice.provider->has_group(ctx_id(1)));
  EXPECT_TRUE(alice.provider->validate_and_merge_epoch_floors(ctx_id(1), {}, 1000, false));
  EXPECT_TRUE(alice.provider->validate_and_merge_recv_sequence_floors(ctx_id(1), {}, false));
}

TEST_F(Snapshots, DecodingRules) {
  auto exported = *alice.provider->export_crypto_state(id);
  auto snap = snapshot::decode(exported.view());
  ASSERT_TRUE(snap);

  // Positional form with only the nine required-or-early fields.
  msgpack::Writer w;
  w.array_header(9);
  record::write_msgpack(w, snap->mls_storage_entries);
  record::write_msgpack(w, snap->local_sender_key);
  record::write_msgpack(w, snap->sender_key_entries);
  record::write_msgpack(w, snap->sender_key_epochs);
  w.uint(snap->sender_key_epoch);
  w.uint(snap->send_sequence);
  record::write_msgpack(w, snap->member_wrapping_keys);
  record::write_msgpack(w, snap->signer_bytes);
  record::write_msgpack(w, snap->group_id);
  auto nine = w.take();
  Member carol{"carol"};
  const auto carol_key = carol.provider->wrapping_public_key();
  ASSERT_TRUE(carol.provider->restore_crypto_state(id, nine));
  EXPECT_EQ(carol.provider->wrapping_public_key(), carol_key);  // no pair in the record: kept
  EXPECT_EQ(carol.provider->summary(id)->recv_sequence_tracker.size(), 0u);

  auto eight = nine;
  eight[0] = 0x98;
  auto r = carol.provider->restore_crypto_state(id, eight);
  EXPECT_FALSE(r);

  msgpack::Writer m;
  m.map_header(1);
  m.str("local_sender_key");
  record::write_msgpack(m, snap->local_sender_key);
  auto missing = carol.provider->restore_crypto_state(id, m.take());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "crypto operation failed: snapshot deserialization: missing field `mls_storage_entries`");
}

TEST_F(Snapshots, RestoreReplacesTheRecord) {
  auto exported = *alice.provider->export_crypto_state(id);
  ASSERT_TRUE(alice.provider->rotate_sender_key(id));
  ASSERT_TRUE(alice.provider->restore_crypto_state(id, exported.view()));
  EXPECT_EQ(alice.provider->summary(id)->sender_key_epoch, 1u);
  EXPECT_EQ(alice.provider->summary(id)->pending_messages, 0u);
}

// Floors: a restored state may neither fall below the live one nor run too far ahead.
TEST_F(Snapshots, EpochFloors) {
  const std::string A = did_of("a"), B = did_of("b"), C = did_of("c");
  auto with_marks = [&](std::vector<std::pair<std::string, std::uint64_t>> marks) {
    Member m{"m"};
    EXPECT_TRUE(m.provider->restore_crypto_state(id, alice.provider->export_crypto_state(id)->view()));
    // Start from a clean slate of marks for the senders under test.
    auto floors = std::move(marks);
    for (const auto& [s, e] : floors) EXPECT_TRUE(m.provider->validate_and_merge_epoch_floors(id, {{s, e}}, UINT64_MAX, true));
    return m.provider;
  };
  struct Case {
    std::uint64_t restored;
    bool strict_ok, lenient_ok;
  };
  for (const auto& c : std::vector<Case>{{4, false, true}, {5, true, true}, {1005, true, true}, {1006, false, false}}) {
    for (bool lenient : {false, true}) {
      auto p = with_marks({{A, c.restored}});
      auto r = p->validate_and_merge_epoch_floors(id, {{A, 5}}, 1000, lenient);
      EXPECT_EQ(bool(r), lenient ? c.lenient_ok : c.strict_ok) << c.restored << " lenient=" << lenient;
      if (!r && c.restored == 4) {
        EXPECT_EQ(r.error().to_string(),
                  "QOR-CTX-2091: snapshot floor regression on sender_key_epoch: 1 sender(s) would regress");
      }
      if (r && c.restored == 4) {
        for (const auto& [s, e] : p->export_sender_key_epochs(id)) {
          if (s == A) {
            EXPECT_EQ(e, 5u);
          }
        }
      }
    }
  }
  EXPECT_TRUE(with_marks({{B, 1000}})->validate_and_merge_epoch_floors(id, {{A, 5}}, 1000, false));
  EXPECT_FALSE(with_marks({{B, 1001}})->validate_and_merge_epoch_floors(id, {{A, 5}}, 1000, false));
  auto p = with_marks({{A, 5}});
  ASSERT_TRUE(p->validate_and_merge_epoch_floors(id, {{A, 5}, {C, 9}}, 1000, false));
  bool found = false;
  for (const auto& [s, e] : p->export_sender_key_epochs(id))
    if (s == C) found = (e == 9);
  EXPECT_TRUE(found);
  EXPECT_TRUE(with_marks({{A, UINT64_MAX}})->validate_and_merge_epoch_floors(id, {{A, UINT64_MAX}}, 1000, false));
}

TEST_F(Snapshots, ReceiveFloors) {
  const std::string A = did_of("a");
  auto restored_at = [&](std::uint64_t e, std::uint64_t s) {
    Member m{"m"};
    EXPECT_TRUE(m.provider->restore_crypto_state(id, alice.provider->export_crypto_state(id)->view()));
    EXPECT_TRUE(m.provider->validate_and_merge_epoch_floors(id, {{A, e}}, UINT64_MAX, true));
    EXPECT_TRUE(m.provider->validate_and_merge_recv_sequence_floors(id, {RecvPosition{A, e, s}}, true));
    return m.provider;
  };
  struct Case {
    std::uint64_t epoch, seq;
    bool strict_ok;
  };
  for (const auto& c : std::vector<Case>{{3, 9, false}, {2, 50, false}, {3, 10, true}, {4, 0, true}}) {
    auto p = restored_at(c.epoch, c.seq);
    auto r = p->validate_and_merge_recv_sequence_floors(id, {RecvPosition{A, 3, 10}}, false);
    EXPECT_EQ(bool(r), c.strict_ok) << c.epoch << "/" << c.seq;
  }
  auto lenient = restored_at(3, 9);
  ASSERT_TRUE(lenient->validate_and_merge_recv_sequence_floors(id, {RecvPosition{A, 3, 10}}, true));
  EXPECT_EQ(lenient->summary(id)->recv_sequence_tracker.at(A), std::make_pair(std::uint64_t{3}, std::uint64_t{10}));
  auto fresh = restored_at(3, 9);
  ASSERT_TRUE(fresh->validate_and_merge_recv_sequence_floors(id, {RecvPosition{did_of("z"), 1, 1}}, false));
  EXPECT_EQ(fresh->summary(id)->recv_sequence_tracker.at(did_of("z")),
            std::make_pair(std::uint64_t{1}, std::uint64_t{1}));
}

}  // namespace
}  // namespace qor::runtime::crypto::mls::testing

namespace qor::runtime::crypto::mls::testing {
namespace {

struct WrappingPairRestore : ::testing::Test {
  Member alice{"alice"};
  Member bob{"bob"};
  ContextId id = ctx_id(0x44);
  void SetUp() override { ASSERT_TRUE(alice.provider->create_mls_group(id)); }

  // Alice's export, changed by `edit`.
  template <class F>
  util::Bytes edited(F edit) {
    auto snap = *snapshot::decode(alice.provider->export_crypto_state(id)->view());
    edit(snap);
    auto enc = *snapshot::encode(snap);
    return util::Bytes(enc.view().begin(), enc.view().end());
  }
};

TEST_F(WrappingPairRestore, APairWhoseHalvesDoNotMatchInstallsNothing) {
  std::array<std::uint8_t, 32> other{};
  other.fill(0x42);
  const auto before = bob.provider->wrapping_public_key();
  auto r = bob.provider->restore_crypto_state(id, edited([&](auto& s) { s.wrapping_public_key = other; }));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("wrapping key pair mismatch"), std::string::npos);
  EXPECT_EQ(bob.provider->wrapping_public_key(), before);
  EXPECT_FALSE(bob.provider->has_group(id));
}

TEST_F(WrappingPairRestore, ARefusedFloorInstallsNeitherRecordNorPair) {
  const auto exported = edited([&](auto& s) { s.sender_key_epochs = {{alice.did, 4}}; });
  const auto before = bob.provider->wrapping_public_key();
  provider::MlsCryptoProvider::RestoreFloors floors;
  floors.sender_key_epochs = {{alice.did, 5}};  // the live state had gone further
  auto r = bob.provider->restore_crypto_state_under_floors(id, exported, floors);
  ASSERT_FALSE(r);
  EXPECT_EQ(bob.provider->wrapping_public_key(), before);
  EXPECT_FALSE(bob.provider->has_group(id));

  floors.sender_key_epochs = {{alice.did, 4}};
  ASSERT_TRUE(bob.provider->restore_crypto_state_under_floors(id, exported, floors));
  EXPECT_EQ(bob.provider->wrapping_public_key(), alice.provider->wrapping_public_key());
  EXPECT_TRUE(bob.provider->has_group(id));
}

}  // namespace
}  // namespace qor::runtime::crypto::mls::testing
