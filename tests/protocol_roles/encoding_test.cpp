#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bytes/hex.h"
#include "protocol/roles/state.h"

namespace roles = qor::protocol::context::roles;
namespace cap = roles::capability;
namespace fc = qor::protocol::field_codecs;
using roles::CapabilityCeiling;
using roles::CapabilitySet;
using roles::ContextRoleState;
using roles::RoleAssignment;
using roles::RoleDefinition;
using roles::UcanAttestation;
using roles::UcanToken;

namespace {

const std::string CREATOR = "did:dht:creator";
const std::string BOB = "did:dht:bob";

ContextRoleState sample() {
  qor::clock::ManualClock clock(1'700'000'000'000);
  auto ceiling = roles::default_ceiling();
  ceiling.capabilities.insert(cap::Custom{{"x:y"}});
  auto s = ContextRoleState::make("ctx", CREATOR, ceiling,
                                  {{"billing", {cap::OutletCall{{"billing"}}, cap::Custom{{"x:y"}}}}}, clock);
  EXPECT_TRUE(s);
  s->members.insert(BOB);
  EXPECT_TRUE(s->system_assign_role(BOB, "billing", clock));
  s->suspend_capabilities(BOB, std::vector<roles::Capability>{cap::Custom{{"x:y"}}});
  s->suspend_capabilities("did:dht:empty", {});
  return *s;
}

// Writes field i of the table in its own codec.
void write_field(msgpack::Writer& w, const ContextRoleState& s, int i, record::WriteOptions o = {}) {
  switch (i) {
    case 0: return record::write_msgpack(w, s.context_id, o);
    case 1: return record::write_msgpack(w, s.creator_did, o);
    case 2: return record::write_msgpack(w, s.ceiling, o);
    case 3: return record::write_msgpack(w, s.role_definitions, o);
    case 4: return record::write_msgpack(w, s.assignments, o);
    case 5: return fc::sorted_set_codec::write(w, s.members, o);
    case 6: return fc::sorted_set_map_codec::write(w, s.member_capabilities, o);
    case 7: return fc::sorted_set_map_codec::write(w, s.suspended_capabilities, o);
  }
}

constexpr std::array<std::string_view, 8> NAMES{"context_id", "creator_did", "ceiling", "role_definitions",
                                                "assignments", "members", "member_capabilities",
                                                "suspended_capabilities"};

// A named table with the given entries: a key (written by `key`) and a field.
struct Entry {
  std::function<void(msgpack::Writer&)> key;
  int field;
};
Entry by_name(int i) {
  return {[i](msgpack::Writer& w) { w.str(NAMES[i]); }, i};
}
util::Bytes named(const ContextRoleState& s, const std::vector<Entry>& entries) {
  msgpack::Writer w;
  w.map_header(entries.size());
  for (const auto& e : entries) {
    e.key(w);
    write_field(w, s, e.field);
  }
  return w.take();
}
util::Bytes positional(const ContextRoleState& s, int count) {
  msgpack::Writer w;
  w.array_header(count);
  for (int i = 0; i < count; ++i) write_field(w, s, i, {record::Form::Positional});
  return w.take();
}

TEST(RoleStateEncoding, BothFormsReadBackEqual) {
  auto s = sample();
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto bytes = record::to_msgpack(s, {form});
    ASSERT_TRUE(bytes);
    auto back = record::from_msgpack<ContextRoleState>(*bytes);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);
    // A copy written again reads back equal too, whatever order its maps take.
    auto again = record::from_msgpack<ContextRoleState>(*record::to_msgpack(*back, {form}));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, s);
  }
}

TEST(RoleStateEncoding, SuspensionsMayBeAbsent) {
  auto s = sample();
  std::vector<Entry> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(by_name(i));
  auto a = record::from_msgpack<ContextRoleState>(named(s, seven));
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_TRUE(a->suspended_capabilities.empty());
  EXPECT_EQ(a->members, s.members);
  auto b = record::from_msgpack<ContextRoleState>(positional(s, 7));
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_TRUE(b->suspended_capabilities.empty());
}

TEST(RoleStateEncoding, KeysAndRefusals) {
  auto s = sample();
  auto all_but = [](int skip) {
    std::vector<Entry> out;
    for (int i = 0; i < 8; ++i) {
      if (i != skip) out.push_back(by_name(i));
    }
    return out;
  };
  struct Case {
    std::string what;
    util::Bytes bytes;
    std::string error;  // empty: reads
  };
  auto int_key = [](int k, int field) { return Entry{[k](msgpack::Writer& w) { w.uint(k); }, field}; };
  auto bin_key = [](int field) {
    return Entry{[field](msgpack::Writer& w) {
                   w.bin(util::ByteView(reinterpret_cast<const std::uint8_t*>(NAMES[field].data()), NAMES[field].size()));
                 },
                 field};
  };
  std::vector<Entry> by_index = all_but(5);
  by_index.push_back(int_key(5, 5));
  by_index.push_back(int_key(8, 0));  // no such field: skipped
  std::vector<Entry> by_bin = all_but(3);
  by_bin.push_back(bin_key(3));
  std::vector<Entry> twice = all_but(-1);
  twice.push_back(by_name(3));
  const std::vector<Case> table{
      {"index key", named(s, by_index), ""},
      {"bin key", named(s, by_bin), ""},
      {"no members", named(s, all_but(5)), "missing field `members`"},
      {"no context id", named(s, all_but(0)), "missing field `context_id`"},
      {"field twice", named(s, twice), "duplicate field `role_definitions`"},
      {"six elements", positional(s, 6), "invalid length 6, expected struct ContextRoleState with 8 elements"},
      {"not a record", *util::hex_decode("a178"), "invalid type: string \"x\", expected struct ContextRoleState"},
  };
  for (const auto& row : table) {
    auto r = record::from_msgpack<ContextRoleState>(row.bytes);
    if (row.error.empty()) {
      ASSERT_TRUE(r) << row.what << ": " << r.error().message;
      EXPECT_EQ(*r, s) << row.what;
    } else {
      ASSERT_FALSE(r) << row.what;
      EXPECT_EQ(r.error().message, row.error) << row.what;
    }
  }
}

TEST(RoleStateEncoding, CeilingIsValidatedOnReading) {
  auto s = sample();
  s.ceiling.capabilities.insert(cap::Custom{{"messages:read"}});
  auto bytes = record::to_msgpack(s);
  ASSERT_TRUE(bytes);
  auto r = record::from_msgpack<ContextRoleState>(*bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("InvalidCeilingCategory: ceiling entry \"messages:read\" is malformed (custom "
                                    "ceiling entry names a built-in capability",
                                    0),
            0u)
      << r.error().message;
}

TEST(RoleStateEncoding, SetsReadInAnyOrderAndWriteSorted) {
  // members as ["b", "a", "b"]
  auto s = sample();
  s.members = {"did:dht:a", "did:dht:b"};
  msgpack::Writer w;
  w.map_header(8);
  for (int i = 0; i < 8; ++i) {
    w.str(NAMES[i]);
    if (i == 5) {
      w.array_header(3);
      w.str("did:dht:b");
      w.str("did:dht:a");
      w.str("did:dht:b");
    } else {
      write_field(w, s, i);
    }
  }
  auto r = record::from_msgpack<ContextRoleState>(w.take());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->members, s.members);
  msgpack::Writer again;
  fc::sorted_set_codec::write(again, r->members, {});
  EXPECT_EQ(util::hex_encode(again.take()), "92a9" + util::hex_encode(util::Bytes{'d', 'i', 'd', ':', 'd', 'h', 't', ':', 'a'}) +
                                                "a9" + util::hex_encode(util::Bytes{'d', 'i', 'd', ':', 'd', 'h', 't', ':', 'b'}));
}

TEST(RoleRecords, BytesJsonAndRoundTrips) {
  UcanAttestation att{"qor:ctx:c/messages:read", "read"};
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(att, {record::Form::Positional})),
            "92b7" + util::hex_encode(util::Bytes(att.with.begin(), att.with.end())) + "a472656164");
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(att)),
            "82a477697468b7" + util::hex_encode(util::Bytes(att.with.begin(), att.with.end())) + "a363616ea472656164");

  RoleDefinition def{"ops", {cap::OutletCall{{"b"}}, cap::MessagesWrite{}, cap::Custom{{"x:y"}}, cap::Bridging{}}};
  EXPECT_EQ(*record::to_json_string(def),
            R"({"name":"ops","capabilities":["Bridging","MessagesWrite",{"Custom":"x:y"},{"OutletCall":"b"}]})");

  UcanToken token{"did:dht:i", "did:dht:a", {att}, "1-00"};
  RoleAssignment with_tokens{"did:dht:a", "ops", {token, token}};
  RoleAssignment empty{"did:dht:a", "ops", {}};
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    EXPECT_EQ(*record::from_msgpack<RoleDefinition>(*record::to_msgpack(def, {form})), def);
    EXPECT_EQ(*record::from_msgpack<UcanToken>(*record::to_msgpack(token, {form})), token);
    EXPECT_EQ(*record::from_msgpack<RoleAssignment>(*record::to_msgpack(with_tokens, {form})), with_tokens);
    EXPECT_EQ(*record::from_msgpack<RoleAssignment>(*record::to_msgpack(empty, {form})), empty);
  }
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(empty, {record::Form::Positional})).substr(0, 2), "93");
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(empty, {record::Form::Positional})).substr(
                util::hex_encode(*record::to_msgpack(empty, {record::Form::Positional})).size() - 2),
            "90");
  // Role definitions are not checked on reading.
  RoleDefinition odd{"Not Valid!", {cap::OutletCall{{"Also Not"}}}};
  EXPECT_EQ(*record::from_msgpack<RoleDefinition>(*record::to_msgpack(odd)), odd);
}

TEST(RoleRecords, ShortAndWrongValues) {
  struct Case {
    std::string what;
    std::function<record::Status(util::ByteView)> read;
    std::string hex;
    std::string error;
  };
  auto reader = [](auto tag) {
    using T = decltype(tag);
    return [](util::ByteView b) -> record::Status {
      auto r = record::from_msgpack<T>(b);
      if (!r) return record::fail(r.error());
      return {};
    };
  };
  const std::vector<Case> table{
      {"definition", reader(RoleDefinition{}), "91a0", "invalid length 1, expected struct RoleDefinition with 2 elements"},
      {"assignment", reader(RoleAssignment{}), "92a0a0", "invalid length 2, expected struct RoleAssignment with 3 elements"},
      {"token", reader(UcanToken{}), "90", "invalid length 0, expected struct UcanToken with 4 elements"},
      {"attestation", reader(UcanAttestation{}), "c400", "invalid length 0, expected struct UcanAttestation with 2 elements"},
      {"definition", reader(RoleDefinition{}), "c3", "invalid type: boolean `true`, expected struct RoleDefinition"},
      {"assignment", reader(RoleAssignment{}), "01", "invalid type: integer `1`, expected struct RoleAssignment"},
      {"token", reader(UcanToken{}), "c0", "invalid type: unit value, expected struct UcanToken"},
      {"attestation", reader(UcanAttestation{}), "81a477697468a0", "missing field `can`"},
      {"definition", reader(RoleDefinition{}), "82a46e616d65a0a46e616d65a0", "duplicate field `name`"},
      {"attestation", reader(UcanAttestation{}), "93a0a0a0", "array had incorrect length, expected 2"},
  };
  for (const auto& row : table) {
    auto r = row.read(*util::hex_decode(row.hex));
    ASSERT_FALSE(r) << row.what << " " << row.hex;
    EXPECT_EQ(r.error().message, row.error) << row.what << " " << row.hex;
  }
}

}  // namespace
