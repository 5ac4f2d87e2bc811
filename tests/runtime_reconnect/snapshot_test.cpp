// The relay snapshot of a days-offline context: both MessagePack forms, the
// fixed-size fields, and the checks (context, creator membership, signature).
#include "runtime/reconnect/snapshot.h"

#include "msgpack/writer.h"
#include "primitives/primitives.h"

#include <gtest/gtest.h>

namespace qor::runtime::reconnect::days_offline {
namespace {

const std::string kSnapshotContext(64, 'a');

struct SnapshotSigner {
  primitives::Ed25519KeyPair pair = primitives::ed25519_generate();
  std::string did = "did:dht:zcreator";
  CreatorKeyResolver resolver() const {
    auto pk = pair.public_key;
    auto did_copy = did;
    return [pk, did_copy](std::string_view d) -> std::optional<std::array<std::uint8_t, 32>> {
      if (d != did_copy) return std::nullopt;
      std::array<std::uint8_t, 32> out{};
      std::copy(pk.begin(), pk.end(), out.begin());
      return out;
    };
  }
  ContextSnapshot sign(ContextSnapshot s) const {
    s.creator_did = did;
    auto bytes = signing_bytes(s);
    EXPECT_TRUE(bytes);
    s.signature = *primitives::ed25519_sign(pair.secret.view(), *bytes);
    return s;
  }
};

ContextSnapshot sample_snapshot() {
  ContextSnapshot s;
  s.context_id = kSnapshotContext;
  s.timestamp = 1'700'000'000;
  s.mls_epoch = 4;
  s.event_log_merkle_root.fill(7);
  s.event_count = 12;
  s.members["did:dht:zcreator"] = MembershipEntry{"did:dht:zcreator", "admin", 3};
  s.role_definitions["admin"] = {"context:close"};
  s.params_hash.fill(9);
  s.outlet_names = {"main"};
  s.sequence = 5;
  return s;
}

// The map form written by hand, field by field, with the root written as
// `root` and `mls_epoch` left out when `with_epoch` is false.
util::Bytes snapshot_map(const ContextSnapshot& s, const std::function<void(msgpack::Writer&)>& root, bool with_epoch,
                         bool extra_key) {
  msgpack::Writer w;
  w.map_header(11 + (with_epoch ? 1 : 0) + (extra_key ? 1 : 0));
  w.str("context_id"); w.str(s.context_id);
  w.str("timestamp"); w.uint(s.timestamp);
  if (with_epoch) { w.str("mls_epoch"); w.uint(*s.mls_epoch); }
  w.str("event_log_merkle_root"); root(w);
  w.str("event_count"); w.uint(s.event_count);
  w.str("members"); record::write_msgpack(w, s.members);
  w.str("role_definitions"); record::write_msgpack(w, s.role_definitions);
  w.str("params_hash"); w.bin(s.params_hash);
  w.str("outlet_names"); record::write_msgpack(w, s.outlet_names);
  w.str("creator_did"); w.str(s.creator_did);
  w.str("signature"); w.bin(s.signature);
  w.str("sequence"); w.uint(s.sequence);
  if (extra_key) { w.str("later_field"); w.uint(1); }
  return w.take();
}

TEST(DaysOfflineSnapshot, BothFormsAndFixedSizeFields) {
  const auto s = SnapshotSigner{}.sign(sample_snapshot());
  auto positional = record::to_msgpack(s, {record::Form::Positional});
  ASSERT_TRUE(positional);
  auto as_bin = [&](msgpack::Writer& w) { w.bin(s.event_log_merkle_root); };
  auto as_ints = [&](std::size_t n) {
    return [&, n](msgpack::Writer& w) {
      w.array_header(n);
      for (std::size_t i = 0; i < n; ++i) w.uint(s.event_log_merkle_root[i]);
    };
  };
  auto short_bin = [&](msgpack::Writer& w) { w.bin(util::ByteView(s.event_log_merkle_root).first(31)); };

  struct Case {
    const char* name;
    util::Bytes bytes;
    bool ok;
    std::optional<std::uint64_t> epoch;
  } cases[] = {
      {"array", *positional, true, 4},
      {"map, bin root", snapshot_map(s, as_bin, true, false), true, 4},
      {"map, integer root, unknown key", snapshot_map(s, as_ints(32), true, true), true, 4},
      {"map without epoch", snapshot_map(s, as_bin, false, false), true, std::nullopt},
      {"31 bytes", snapshot_map(s, short_bin, true, false), false, {}},
      {"31 integers", snapshot_map(s, as_ints(31), true, false), false, {}},
  };
  for (const auto& c : cases) {
    auto d = decode(c.bytes);
    ASSERT_EQ(d.has_value(), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(d->mls_epoch, c.epoch) << c.name;
    auto expected = s;
    expected.mls_epoch = c.epoch;
    EXPECT_EQ(*d, expected) << c.name;
  }
  auto too_short = util::Bytes{0x92, 0xa1, 'a', 0x01};
  EXPECT_EQ(decode(too_short).error(), "invalid length 2, expected struct ContextSnapshot with 12 elements");
}

TEST(DaysOfflineSnapshot, ChecksContextCreatorAndSignature) {
  const SnapshotSigner signer;
  const auto good = signer.sign(sample_snapshot());
  auto upper = sample_snapshot();
  upper.context_id = std::string(64, 'A');
  auto tampered = good;
  tampered.sequence = 6;
  const std::vector<std::string> members = {signer.did};

  struct Case {
    const char* name;
    ContextSnapshot snapshot;
    std::vector<std::string> members;
    std::string error;  // empty: accepted
  } cases[] = {
      {"valid", good, members, ""},
      {"other letter case", signer.sign(upper), members,
       "snapshot context mismatch: expected " + kSnapshotContext + ", got " + std::string(64, 'A')},
      {"changed after signing", tampered, members, "snapshot signature verification failed for context " + kSnapshotContext},
      {"creator not a member", good, {}, "snapshot signature verification failed for context " + kSnapshotContext},
  };
  for (const auto& c : cases) {
    auto bytes = encode(c.snapshot);
    ASSERT_TRUE(bytes);
    auto r = check_snapshot(*bytes, kSnapshotContext, c.members, signer.resolver());
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      EXPECT_EQ(*r, c.snapshot);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
  }
  auto codec = check_snapshot(util::Bytes{0x00, 0x01}, kSnapshotContext, members, signer.resolver());
  ASSERT_FALSE(codec);
  EXPECT_EQ(codec.error().kind, DaysOfflineError::Kind::SnapshotCodec);
}

}  // namespace
}  // namespace qor::runtime::reconnect::days_offline
