#include "protocol/context/membership.h"

#include <gtest/gtest.h>

#include "helpers.h"

namespace {

using namespace context_test;
using qor::protocol::context::membership::MemberInfo;
using qor::protocol::context::membership::MembershipState;
using qor::protocol::context::roles::UcanAttestation;
using qor::protocol::context::roles::UcanToken;

const std::string DID9 = "did:x:abc";  // nine bytes

std::string member_hex(std::string_view did, std::string_view role, std::string seq_hex) {
  return "84" + s("did") + s(did) + s("role_name") + s(role) + s("tokens") + "90" + s("sequence_number") + seq_hex;
}

TEST(MembershipState, WrittenForms) {
  MembershipState empty;
  EXPECT_EQ(to_hex(empty), "81" + s("members") + "80");
  EXPECT_EQ(to_hex(empty, record::Form::Positional), "9180");

  MembershipState one;
  one.add_member(DID9, "member", {});
  for (int i = 0; i < 3; ++i) one.next_sequence_number(DID9);
  EXPECT_EQ(to_hex(one), "81" + s("members") + "81" + s(DID9) + member_hex(DID9, "member", "03"));
  EXPECT_EQ(to_hex(one, record::Form::Positional), "9181" + s(DID9) + "94" + s(DID9) + s("member") + "9003");

  for (int i = 3; i < 200; ++i) one.next_sequence_number(DID9);
  EXPECT_EQ(to_hex(*one.get(DID9)).substr(to_hex(*one.get(DID9)).size() - 4), "ccc8");
  one.get_mut(DID9)->sequence_number = 70000;
  EXPECT_EQ(to_hex(*one.get(DID9)).substr(to_hex(*one.get(DID9)).size() - 10), "ce00011170");
}

TEST(MembershipState, RoundTripWithTokens) {
  MembershipState table;
  UcanToken grant{"did:a", "did:b", {UcanAttestation{"qor:ctx:c/messages:read", "read"}}, "n1"};
  table.add_member("did:b", "admin", {grant, grant});
  table.add_member("did:c", "member", {});
  table.next_sequence_number("did:c");
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto bytes = record::to_msgpack(table, {form});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(record::from_msgpack<MembershipState>(*bytes).value(), table);
  }
}

TEST(MembershipState, AcceptedReadForms) {
  // integer keys, unknown keys, bin keys
  auto by_index = mp_read<MemberInfo>("84" + std::string("00") + s(DID9) + "01" + s("member") + "0290" + "0303");
  EXPECT_EQ(by_index, (MemberInfo{DID9, "member", {}, 3}));
  auto extra = mp_read<MemberInfo>("85" + s("did") + s(DID9) + s("x") + "c3" + s("role_name") + s("member") +
                                   b("tokens") + "90" + s("sequence_number") + "03");
  EXPECT_EQ(extra, by_index);
  // a DID that is no DID, and a map key that differs from the record's did
  auto odd = mp_read<MembershipState>("81" + s("members") + "81" + s("key") + member_hex("not a did", "r", "00"));
  ASSERT_NE(odd.get("key"), nullptr);
  EXPECT_EQ(odd.get("key")->did, "not a did");
  // the same DID twice keeps the later record
  auto twice = mp_read<MembershipState>("81" + s("members") + "82" + s(DID9) + member_hex(DID9, "a", "01") + s(DID9) +
                                        member_hex(DID9, "b", "02"));
  EXPECT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice.get(DID9)->role_name, "b");
  EXPECT_EQ(mp_read<MembershipState>("8100" + std::string("80")).size(), 0u);
}

TEST(MembershipState, Refusals) {
  struct Case {
    std::string hex;
    std::string error;
  } cases[] = {
      {"93" + s(DID9) + s("m") + "90", "invalid length 3, expected struct MemberInfo with 4 elements"},
      {"95" + s(DID9) + s("m") + "900000", "array had incorrect length, expected 4"},
      {"83" + s("did") + s(DID9) + s("role_name") + s("m") + s("sequence_number") + "00", "missing field `tokens`"},
      {"82" + s("did") + s(DID9) + s("did") + s(DID9), "duplicate field `did`"},
      {"94" + s(DID9) + s("m") + "90ff", "invalid value: integer `-1`, expected u64"},
      {"94" + s(DID9) + s("m") + "90cb3ff0000000000000", "invalid type: floating point `1.0`, expected u64"},
      {"c0", "invalid type: unit value, expected struct MemberInfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(mp_error<MemberInfo>(c.hex), c.error);
  }
  EXPECT_EQ(mp_error<MembershipState>("90"), "invalid length 0, expected struct MembershipState with 1 element");
  EXPECT_EQ(mp_error<MembershipState>("928080"), "array had incorrect length, expected 1");
  EXPECT_EQ(mp_error<MembershipState>("80"), "missing field `members`");
  EXPECT_EQ(mp_error<MembershipState>("05"), "invalid type: integer `5`, expected struct MembershipState");
  EXPECT_EQ(mp_error<MembershipState>("9190"), "invalid type: sequence, expected a map");
}

TEST(MembershipState, SequenceNumbers) {
  MembershipState t;
  EXPECT_FALSE(t.next_sequence_number("did:a"));
  t.rollback_sequence_number("did:a");
  EXPECT_EQ(t.size(), 0u);

  t.add_member("did:a", "member", {});
  t.rollback_sequence_number("did:a");  // stays at 0
  EXPECT_EQ(t.next_sequence_number("did:a"), 1u);
  EXPECT_EQ(t.next_sequence_number("did:a"), 2u);
  EXPECT_EQ(t.next_sequence_number("did:a"), 3u);
  t.rollback_sequence_number("did:a");
  EXPECT_EQ(t.next_sequence_number("did:a"), 3u);

  // re-adding replaces the record whole and restarts the counter
  t.add_member("did:a", "admin", {});
  EXPECT_EQ(t.get("did:a")->role_name, "admin");
  EXPECT_EQ(t.next_sequence_number("did:a"), 1u);

  EXPECT_FALSE(t.next_sequence_number("did:A"));  // exact text
  EXPECT_TRUE(t.remove_member("did:a"));
  EXPECT_FALSE(t.remove_member("did:a"));
  EXPECT_FALSE(t.contains("did:a"));
}

}  // namespace
