#include "protocol/discovery/handle_registry.h"

#include <gtest/gtest.h>

namespace {

using namespace qor::protocol::discovery;
using qor::clock::ManualClock;

const DID ALICE = DID::from("did:dht:alice");
const DID BOB = DID::from("did:dht:bob");

HandleRegisterParams ctx_handle(std::string handle) {
  return {std::move(handle), ContextTarget{"c1", {"wss://r"}}, std::nullopt};
}

TEST(HandleRegistry, RegistrationOutcomesInRuleOrder) {
  ManualClock clock(5'000);
  HandleRegistry reg("disc");
  auto first = reg.register_handle({"Alice", IdentityTarget{ALICE}, {}}, ALICE, clock);
  EXPECT_EQ(first.status, HandleRegisterStatus::Registered);
  EXPECT_EQ(first.entry_id, "handle-1");
  // same handle in other case: conflict, even for the same owner and target
  EXPECT_EQ(reg.register_handle({"alice", IdentityTarget{ALICE}, {}}, ALICE, clock).status,
            HandleRegisterStatus::Conflict);
  // ownership is tested before the handle is looked at
  auto theft = reg.register_handle({"alice", IdentityTarget{ALICE}, {}}, BOB, clock);
  EXPECT_EQ(theft.status, HandleRegisterStatus::OwnershipMismatch);
  EXPECT_FALSE(theft.entry_id);
  // refusals consume no id
  EXPECT_EQ(reg.register_handle(ctx_handle("room"), BOB, clock).entry_id, "handle-2");

  auto found = reg.lookup("ALICE");
  ASSERT_EQ(found.results.size(), 1u);
  EXPECT_EQ(found.results[0].handle, "alice");
  EXPECT_EQ(found.results[0].registered_at, 5u);
  EXPECT_TRUE(reg.lookup("alice", HandleTargetKind::Identity).results.size() == 1);
  EXPECT_TRUE(reg.lookup("alice", HandleTargetKind::Context).results.empty());
  EXPECT_TRUE(reg.lookup("nobody").results.empty());
}

TEST(HandleRegistry, UnicodeLowerCasingWithFinalSigma) {
  EXPECT_EQ(normalize_handle("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ -> οδος
  EXPECT_EQ(normalize_handle("\xC3\x84" "Bc "), "\xC3\xA4" "bc ");
}

TEST(HandleRegistry, OnlyOwnerDeregistersAndIdsAreNeverReused) {
  ManualClock clock;
  HandleRegistry reg("disc");
  reg.register_handle(ctx_handle("one"), ALICE, clock);
  reg.register_handle(ctx_handle("two"), ALICE, clock);
  EXPECT_FALSE(reg.deregister("two", BOB));
  EXPECT_TRUE(reg.deregister("TWO", ALICE));
  EXPECT_FALSE(reg.deregister("two", ALICE));
  EXPECT_EQ(reg.register_handle(ctx_handle("two"), ALICE, clock).entry_id, "handle-3");
}

TEST(HandleRegistry, CapacityCountsOnlyFreeHandles) {
  ManualClock clock;
  HandleRegistry reg("disc");
  for (int i = 0; i < 10'000; ++i) reg.register_handle(ctx_handle("h" + std::to_string(i)), ALICE, clock);
  EXPECT_EQ(reg.register_handle(ctx_handle("h5"), ALICE, clock).status, HandleRegisterStatus::Conflict);
  auto full = reg.register_handle(ctx_handle("fresh"), ALICE, clock);
  EXPECT_EQ(full.status, HandleRegisterStatus::CapacityExceeded);
  EXPECT_FALSE(full.entry_id);
}

TEST(HandleRegistry, JsonForms) {
  ManualClock clock(7'000);
  HandleRegistry reg("disc");
  auto r = reg.register_handle(ctx_handle("room"), ALICE, clock);
  EXPECT_EQ(to_json(r).dump(), R"({"status":"registered","entry_id":"handle-1"})");
  EXPECT_EQ(to_json(HandleRegisterResult{HandleRegisterStatus::OwnershipMismatch, {}}).dump(),
            R"({"status":"ownership_mismatch","entry_id":null})");
  EXPECT_EQ(to_json(reg.lookup("room")).dump(),
            R"({"results":[{"handle":"room","target":{"Context":{"context_id":"c1","relay_urls":["wss://r"]}},)"
            R"("owner_did":"did:dht:alice","registered_at":7,"metadata":{"description":null,"tags":null},)"
            R"("entry_id":"handle-1"}]})");
  EXPECT_EQ(to_json(HandleTarget{IdentityTarget{ALICE}}).dump(), R"({"Identity":{"did":"did:dht:alice"}})");
  EXPECT_EQ(to_json(HandleTarget{ContextTarget{"c", {}}}).dump(), R"({"Context":{"context_id":"c","relay_urls":[]}})");
  EXPECT_EQ(deregister_result_json(false).dump(), R"({"removed":false})");
}

}  // namespace
