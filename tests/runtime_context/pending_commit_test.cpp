#include "runtime/context/state/pending_commit.h"

#include <gtest/gtest.h>

#include "msgpack/writer.h"

namespace qor::runtime::context::state {
namespace {

namespace op = commit_operation;

PendingCommit sample(CommitOperation o, std::optional<std::string> err = "relay down") {
  PendingCommit p;
  p.commit_bytes = {1, 2, 3, 200};
  p.routing_id.fill(7);
  p.routing_id[31] = 255;
  p.operation = std::move(o);
  p.first_attempt_at = 1'700'000'000;
  p.retry_count = 3;
  p.last_error = std::move(err);
  p.next_attempt_at = 1'700'000'015;
  return p;
}

std::vector<CommitOperation> all_ops() {
  return {op::AddMember{"did:dht:a"},      op::RemoveMember{"did:dht:b"}, op::RotateContentKeys{"scheduled"},
          op::RotateContentKeys{},         op::ResetMember{"did:dht:c", true}, op::ResetMember{"did:dht:c", false},
          op::LeaveContext{"did:dht:d"},   op::RecoveryAdvanceEpoch{}};
}

template <class T>
std::string read_error(const util::Bytes& b) {
  auto r = record::from_msgpack<T>(b);
  return r ? std::string("<read>") : r.error().message;
}

TEST(CommitRecords, RoundTripBothFormsEveryOperation) {
  for (const auto& o : all_ops()) {
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      auto p = sample(o, label(o) == "AddMember" ? std::nullopt : std::optional<std::string>("boom"));
      auto bytes = record::to_msgpack(p, {form});
      ASSERT_TRUE(bytes);
      EXPECT_EQ(record::from_msgpack<PendingCommit>(*bytes).value(), p) << label(o);
      CommitFaultMarker m{o, "max age exceeded (3600s >= 3600s)", 42, 21};
      EXPECT_EQ(record::from_msgpack<CommitFaultMarker>(*record::to_msgpack(m, {form})).value(), m);
    }
  }
}

TEST(CommitRecords, NamedFormLayout) {
  auto bytes = *record::to_msgpack(sample(op::RecoveryAdvanceEpoch{}, std::nullopt));
  msgpack::Writer w;
  w.map_header(7);
  w.str("commit_bytes");
  w.bin(util::Bytes{1, 2, 3, 200});
  w.str("routing_id");
  w.array_header(32);
  for (int i = 0; i < 31; ++i) w.uint(7);
  w.uint(255);
  w.str("operation");
  w.str("RecoveryAdvanceEpoch");
  w.str("first_attempt_at");
  w.uint(1'700'000'000);
  w.str("retry_count");
  w.uint(3);
  w.str("last_error");
  w.nil();
  w.str("next_attempt_at");
  w.uint(1'700'000'015);
  EXPECT_EQ(bytes, w.take());
  auto add = *record::to_msgpack(CommitOperation(op::AddMember{"did:dht:x"}));
  msgpack::Writer a;
  a.map_header(1);
  a.str("AddMember");
  a.map_header(1);
  a.str("target_did");
  a.str("did:dht:x");
  EXPECT_EQ(add, a.take());
}

TEST(CommitRecords, Labels) {
  const std::vector<std::pair<CommitOperation, std::string>> cases = {
      {op::AddMember{}, "AddMember"},          {op::RemoveMember{}, "RemoveMember"},
      {op::RotateContentKeys{}, "RotateContentKeys"}, {op::ResetMember{"x", true}, "ResetMemberRemove"},
      {op::ResetMember{"x", false}, "ResetMemberAdd"}, {op::LeaveContext{}, "LeaveContext"},
      {op::RecoveryAdvanceEpoch{}, "RecoveryAdvanceEpoch"}};
  for (const auto& [o, l] : cases) EXPECT_EQ(label(o), l);
}

// A PendingCommit map with `skip` left out and `extra` entries written first.
util::Bytes commit_map(std::set<std::string> skip, std::function<void(msgpack::Writer&)> extra = {}, int extra_n = 0) {
  const std::vector<std::string> names = {"commit_bytes", "routing_id", "operation", "first_attempt_at",
                                          "retry_count", "last_error", "next_attempt_at"};
  msgpack::Writer w;
  w.map_header(names.size() - skip.size() + extra_n);
  if (extra) extra(w);
  for (const auto& n : names) {
    if (skip.count(n)) continue;
    w.str(n);
    if (n == "commit_bytes") w.bin(util::Bytes{9});
    else if (n == "routing_id") w.bin(std::array<std::uint8_t, 32>{});
    else if (n == "operation") w.uint(5);
    else if (n == "last_error") w.nil();
    else w.uint(1);
  }
  return w.take();
}

TEST(CommitRecords, MapReadingRules) {
  EXPECT_FALSE(record::from_msgpack<PendingCommit>(commit_map({"last_error"})).value().last_error.has_value());
  EXPECT_FALSE(record::from_msgpack<PendingCommit>(commit_map({})).value().last_error.has_value());
  EXPECT_EQ(read_error<PendingCommit>(commit_map({"next_attempt_at"})), "missing field `next_attempt_at`");
  EXPECT_EQ(read_error<PendingCommit>(commit_map({"routing_id", "retry_count"})), "missing field `routing_id`");
  EXPECT_EQ(read_error<PendingCommit>(commit_map({}, [](msgpack::Writer& w) { w.str("retry_count"); w.uint(2); }, 1)),
            "duplicate field `retry_count`");
  // Unknown keys are skipped with their values, however nested; integer 7 too.
  auto extra = [](msgpack::Writer& w) {
    w.str("Commit_bytes");
    w.array_header(1);
    w.map_header(1);
    w.str("x");
    w.array_header(0);
    w.uint(7);
    w.str("seven");
  };
  EXPECT_TRUE(record::from_msgpack<PendingCommit>(commit_map({}, extra, 2)));
  // commit_bytes named by a bin key, next_attempt_at by the integer 6.
  auto keyed = commit_map({"commit_bytes", "next_attempt_at"}, [](msgpack::Writer& w) {
    w.bin(util::as_bytes("commit_bytes"));
    w.str("hello");
    w.uint(6);
    w.uint(99);
  }, 2);
  auto p = record::from_msgpack<PendingCommit>(keyed).value();
  EXPECT_EQ(p.commit_bytes, util::Bytes(util::as_bytes("hello").begin(), util::as_bytes("hello").end()));
  EXPECT_EQ(p.next_attempt_at, 99u);
  EXPECT_EQ(read_error<CommitFaultMarker>([] {
              msgpack::Writer w;
              w.map_header(3);
              w.str("operation"); w.str("RecoveryAdvanceEpoch");
              w.str("failed_at"); w.uint(1);
              w.str("retry_count"); w.uint(1);
              return w.take();
            }()),
            "missing field `reason`");
}

TEST(CommitRecords, ArrayAndValueRules) {
  auto array_of = [](int n) {
    msgpack::Writer w;
    w.array_header(n);
    w.bin(util::Bytes{1});
    if (n > 1) { w.array_header(32); for (int i = 0; i < 32; ++i) w.uint(0); }
    if (n > 2) w.str("RecoveryAdvanceEpoch");
    for (int i = 3; i < n; ++i) (i == 5 ? w.nil() : w.uint(1));
    return w.take();
  };
  EXPECT_TRUE(record::from_msgpack<PendingCommit>(array_of(7)));
  EXPECT_EQ(read_error<PendingCommit>(array_of(6)), "invalid length 6, expected struct PendingCommit with 7 elements");
  EXPECT_EQ(read_error<PendingCommit>(array_of(8)), "array had incorrect length, expected 7");
  {
    msgpack::Writer w;
    w.array_header(5);
    w.str("RecoveryAdvanceEpoch"); w.str("r"); w.uint(1); w.uint(1); w.uint(1);
    EXPECT_EQ(read_error<CommitFaultMarker>(w.take()), "array had incorrect length, expected 4");
  }
  // A byte string in the record's place never reads.
  EXPECT_NE(read_error<PendingCommit>({0xc4, 0x02, 0x01, 0x02}), "<read>");
  EXPECT_NE(read_error<PendingCommit>({0xc4, 0x00}), "<read>");

  auto with = [](std::string_view key, std::function<void(msgpack::Writer&)> value) {
    return commit_map({std::string(key)}, [&](msgpack::Writer& w) { w.str(key); value(w); }, 1);
  };
  // routing_id: exactly 32 bytes; a longer byte string is refused, never cut down.
  EXPECT_NE(read_error<PendingCommit>(with("routing_id", [](auto& w) { w.bin(util::Bytes(40, 1)); })), "<read>");
  EXPECT_NE(read_error<PendingCommit>(with("routing_id", [](auto& w) { w.bin(util::Bytes(31, 1)); })), "<read>");
  EXPECT_NE(read_error<PendingCommit>(with("routing_id", [](auto& w) {
              w.array_header(32);
              for (int i = 0; i < 31; ++i) w.uint(0);
              w.uint(256);
            })),
            "<read>");
  // commit_bytes as an array of integers.
  auto arr = with("commit_bytes", [](auto& w) { w.array_header(2); w.uint(5); w.uint(6); });
  EXPECT_EQ(record::from_msgpack<PendingCommit>(arr).value().commit_bytes, (util::Bytes{5, 6}));
  EXPECT_NE(read_error<PendingCommit>(with("retry_count", [](auto& w) { w.uint(4294967296ull); })), "<read>");
  EXPECT_NE(read_error<PendingCommit>(with("first_attempt_at", [](auto& w) { w.sint(-1); })), "<read>");
  auto signed_ok = with("first_attempt_at", [](auto& w) { w.sint(5); });
  EXPECT_EQ(record::from_msgpack<PendingCommit>(signed_ok).value().first_attempt_at, 5u);
}

TEST(CommitRecords, OperationForms) {
  auto read_op = [](std::function<void(msgpack::Writer&)> f) {
    msgpack::Writer w;
    f(w);
    return record::from_msgpack<CommitOperation>(w.take());
  };
  const CommitOperation recovery = op::RecoveryAdvanceEpoch{};
  EXPECT_EQ(read_op([](auto& w) { w.str("RecoveryAdvanceEpoch"); }).value(), recovery);
  EXPECT_EQ(read_op([](auto& w) { w.map_header(1); w.str("RecoveryAdvanceEpoch"); w.nil(); }).value(), recovery);
  EXPECT_EQ(read_op([](auto& w) { w.uint(5); }).value(), recovery);
  EXPECT_FALSE(read_op([](auto& w) { w.map_header(1); w.str("RecoveryAdvanceEpoch"); w.uint(0); }));
  EXPECT_EQ(read_op([](auto& w) { w.str("AddMember"); }).error().message,
            "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(read_op([](auto& w) { w.uint(6); }).error().message,
            "invalid value: integer `6`, expected variant index 0 <= i < 6");
  EXPECT_EQ(read_op([](auto& w) { w.str("addMember"); }).error().kind, msgpack::ErrorKind::UnknownVariant);
  EXPECT_EQ(read_op([](auto& w) { w.map_header(2); w.str("AddMember"); }).error().message,
            "array had incorrect length, expected 2");
  EXPECT_FALSE(read_op([](auto& w) { w.map_header(1); w.str("RotateContentKeys"); w.map_header(0); })
                   .value() != CommitOperation(op::RotateContentKeys{}));
  EXPECT_EQ(read_op([](auto& w) { w.map_header(1); w.str("RotateContentKeys"); w.array_header(0); }).error().message,
            "invalid length 0, expected struct variant CommitOperation::RotateContentKeys with 1 element");
  EXPECT_EQ(read_op([](auto& w) {
              w.map_header(1); w.str("ResetMember"); w.array_header(2); w.str("did:dht:z"); w.boolean(true);
            }).value(),
            CommitOperation(op::ResetMember{"did:dht:z", true}));
  EXPECT_FALSE(read_op([](auto& w) {
    w.map_header(1); w.str("ResetMember"); w.array_header(2); w.str("did:dht:z"); w.uint(1);
  }));
  EXPECT_EQ(read_op([](auto& w) {
              w.map_header(1); w.str("ResetMember"); w.map_header(1); w.str("target_did"); w.str("d");
            }).error().message,
            "missing field `is_remove`");
}

}  // namespace
}  // namespace qor::runtime::context::state
