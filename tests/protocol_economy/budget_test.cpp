#include "protocol/economy/budget.h"

#include <gtest/gtest.h>

#include "jcs/jcs.h"

namespace qor::protocol::economy::budget {
namespace {

const did::DID ALICE("did:dht:alice");
const did::DID BOB("did:dht:bob");

TEST(MemberBudgetTracker, NewTrackerRefusesEverySpend) {
  MemberBudgetTracker t;
  EXPECT_FALSE(t.has_budget(ALICE));
  EXPECT_EQ(t.remaining(ALICE), Amount(0));
  EXPECT_EQ(t.total_spent(ALICE), Amount(0));
  auto r = t.record_spend(ALICE, Amount(0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BudgetError::Kind::NotAllocated);
  EXPECT_EQ(r.error().to_string(), "no budget allocated for did:dht:alice");
  EXPECT_EQ(t, MemberBudgetTracker());
}

TEST(MemberBudgetTracker, GrantsSpendsAndReversals) {
  MemberBudgetTracker t;
  t.grant(ALICE, Amount(0));
  EXPECT_TRUE(t.has_budget(ALICE));
  EXPECT_TRUE(t.record_spend(ALICE, Amount(0)));
  auto over = t.record_spend(ALICE, Amount(1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), (BudgetError{BudgetError::Kind::Exceeded, ALICE, Amount(1), Amount(0)}));

  t.grant(ALICE, Amount(100));
  EXPECT_TRUE(t.record_spend(ALICE, Amount(60)));
  EXPECT_EQ(t.remaining(ALICE), Amount(40));
  EXPECT_EQ(t.total_spent(ALICE), Amount(60));
  const MemberBudgetTracker before = t;
  over = t.record_spend(ALICE, Amount(50));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "budget exceeded for did:dht:alice: requested 50, remaining 40");
  EXPECT_EQ(t, before);  // a refused spend changes nothing
  EXPECT_TRUE(t.record_spend(ALICE, Amount(40)));
  EXPECT_EQ(t.remaining(ALICE), Amount(0));

  t.reverse_spend(ALICE, Amount(30));
  EXPECT_EQ(t.total_spent(ALICE), Amount(70));
  EXPECT_EQ(t.remaining(ALICE), Amount(30));
  t.reverse_spend(ALICE, Amount(500));
  EXPECT_EQ(t.total_spent(ALICE), Amount(0));
  EXPECT_TRUE(t.spent.contains(ALICE));
  t.reverse_spend(BOB, Amount(5));
  EXPECT_FALSE(t.spent.contains(BOB));  // no entry made for a member who never spent
  EXPECT_EQ(t.remaining(BOB), Amount(0));

  t.grant(ALICE, Amount(UINT64_MAX));
  EXPECT_EQ(t.limits.at(ALICE), Amount(UINT64_MAX));
}

TEST(MemberBudgetTracker, DecodedSpendAboveLimit) {
  MemberBudgetTracker t;
  t.limits[ALICE] = Amount(10);
  t.spent[ALICE] = Amount(50);
  EXPECT_EQ(t.remaining(ALICE), Amount(0));
  auto r = t.record_spend(ALICE, Amount(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().remaining, Amount(0));
}

TEST(MemberBudgetTracker, Encodings) {
  MemberBudgetTracker t;
  t.grant(ALICE, Amount(100));
  t.grant(BOB, Amount(7));
  ASSERT_TRUE(t.record_spend(ALICE, Amount(60)));
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    EXPECT_EQ(record::from_msgpack<MemberBudgetTracker>(record::to_msgpack(t, {form}).value()).value(), t);
  }
  EXPECT_EQ(jcs::to_string(t).value(),
            R"({"limits":{"did:dht:alice":"100","did:dht:bob":"7"},"spent":{"did:dht:alice":"60"}})");
  // named form: {"limits": {}, "spent": ...}
  EXPECT_EQ(record::from_msgpack<MemberBudgetTracker>(util::Bytes{0x81, 0xa6, 'l', 'i', 'm', 'i', 't', 's', 0x80})
                .error()
                .message,
            "missing field `spent`");
  EXPECT_EQ(record::from_msgpack<MemberBudgetTracker>(util::Bytes{0x91, 0x80}).error().message,
            "invalid length 1, expected struct MemberBudgetTracker with 2 elements");
  EXPECT_EQ(record::from_msgpack<MemberBudgetTracker>(util::Bytes{0xc0}).error().message,
            "invalid type: unit value, expected struct MemberBudgetTracker");
}

}  // namespace
}  // namespace qor::protocol::economy::budget
