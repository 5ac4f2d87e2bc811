#include "transport/relay/blob_ledger.h"

#include <gtest/gtest.h>

namespace {
using namespace qor::transport::relay;

Id32 id(std::uint8_t b) {
  Id32 x;
  x.fill(b);
  return x;
}

TEST(BudgetAddress, IPv4AsIsIPv6ByItsSlash64) {
  EXPECT_EQ(budget_address("192.0.2.7"), "192.0.2.7");
  EXPECT_EQ(budget_address("::ffff:192.0.2.7"), "192.0.2.7");
  EXPECT_EQ(budget_address("2001:db8:1:2:3:4:5:6"), budget_address("2001:db8:1:2:ffff::1"));
  EXPECT_EQ(budget_address("2001:db8:1:2::1"), "20010db800010002::/64");
  EXPECT_NE(budget_address("2001:db8:1:2::1"), budget_address("2001:db8:1:3::1"));
  EXPECT_EQ(budget_address("not an address"), "not an address");
}

// Each budget in turn is the one that runs out; the others are wide.
TEST(BlobLedger, EachBudgetRefusesWhatWouldPassIt) {
  struct Case {
    const char* name;
    StorageBudgets budgets;
    BlobLedger::Refusal refusal;
  };
  const std::uint64_t wide = 1'000'000;
  for (const auto& c : {Case{"total", {2'500, wide, wide, 1'000}, BlobLedger::Refusal::Total},
                        Case{"address", {wide, 2'500, wide, 1'000}, BlobLedger::Refusal::Address},
                        Case{"routing id", {wide, wide, 2'500, 1'000}, BlobLedger::Refusal::RoutingId}}) {
    SCOPED_TRACE(c.name);
    BlobLedger ledger(c.budgets);
    // Small blobs count the minimum charge: two fit, the third does not.
    EXPECT_TRUE(std::holds_alternative<BlobLedger::Admitted>(ledger.admit(id(1), id(9), "a", 1, 10, 100)));
    ledger.confirm(id(1), 200);
    EXPECT_TRUE(std::holds_alternative<BlobLedger::Admitted>(ledger.admit(id(2), id(9), "a", 1, 10, 100)));
    ledger.confirm(id(2), 300);
    auto third = ledger.admit(id(3), id(9), "a", 1, 10, 100);
    ASSERT_TRUE(std::holds_alternative<BlobLedger::Refusal>(third));
    EXPECT_EQ(std::get<BlobLedger::Refusal>(third), c.refusal);
    // What others hold is not charged to them: only the exhausted budget refuses.
    if (c.refusal != BlobLedger::Refusal::Total) {
      auto other = c.refusal == BlobLedger::Refusal::Address ? ledger.admit(id(4), id(9), "b", 2, 10, 100)
                                                             : ledger.admit(id(4), id(8), "a", 1, 10, 100);
      EXPECT_TRUE(std::holds_alternative<BlobLedger::Admitted>(other));
      ledger.cancel(id(4));
    }
    // A deleted blob and an expired one give their bytes back.
    ledger.release(id(1));
    EXPECT_TRUE(std::holds_alternative<BlobLedger::Admitted>(ledger.admit(id(3), id(9), "a", 1, 10, 100)));
    ledger.confirm(id(3), 400);
    EXPECT_TRUE(std::holds_alternative<BlobLedger::Refusal>(ledger.admit(id(5), id(9), "a", 1, 10, 299)));
    EXPECT_TRUE(std::holds_alternative<BlobLedger::Admitted>(ledger.admit(id(5), id(9), "a", 1, 10, 300)));
    EXPECT_EQ(ledger.size(), 2u);
  }
}

TEST(BlobLedger, AHeldBlobNamesItsRoutingIdAndPublisher) {
  BlobLedger ledger({1'000'000, 1'000'000, 1'000'000, 0});
  ASSERT_TRUE(std::holds_alternative<BlobLedger::Admitted>(ledger.admit(id(1), id(9), "a", 7, 100, 10)));
  // Still being stored: a second publisher already meets it.
  auto held = ledger.admit(id(1), id(8), "b", 8, 100, 10);
  ASSERT_TRUE(std::holds_alternative<BlobLedger::Held>(held));
  EXPECT_EQ(std::get<BlobLedger::Held>(held).routing_id, id(9));
  EXPECT_EQ(std::get<BlobLedger::Held>(held).owner_id, 7u);
  ledger.confirm(id(1), 50);
  EXPECT_EQ(ledger.publisher(id(1)), 7u);
  EXPECT_EQ(ledger.total_bytes(), 100u);
  EXPECT_EQ(ledger.address_bytes("a"), 100u);
  EXPECT_EQ(ledger.routing_bytes(id(9)), 100u);
  // Once expired it is forgotten and may be published anew, by anyone.
  EXPECT_TRUE(std::holds_alternative<BlobLedger::Admitted>(ledger.admit(id(1), id(8), "b", 8, 100, 50)));
  EXPECT_EQ(ledger.publisher(id(1)), 8u);
  EXPECT_EQ(ledger.address_bytes("a"), 0u);
  ledger.cancel(id(1));
  EXPECT_EQ(ledger.total_bytes(), 0u);
  EXPECT_FALSE(ledger.publisher(id(1)));
}

}  // namespace
