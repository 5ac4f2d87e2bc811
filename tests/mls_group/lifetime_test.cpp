#include <gtest/gtest.h>

#include "fixture.h"
#include "mls/group/lifetime.h"

namespace qor::mls::testing {
namespace {

using lifetime::lifetime_window;
using lifetime::validate_key_package_lifetime;

TEST(LifetimeTest, WindowReachesAnHourBackAnd84DaysAhead) {
  auto w = lifetime_window(T0);
  EXPECT_EQ(w.not_before, T0 - 3'600);
  EXPECT_EQ(w.not_after, T0 + 7'257'600);
  EXPECT_EQ(w.not_after - w.not_before, 7'261'200u);
  EXPECT_EQ(lifetime_window(3'599).not_before, 0u);
  EXPECT_EQ(lifetime_window(3'600).not_before, 0u);
  EXPECT_EQ(lifetime_window(UINT64_MAX - 10).not_after, UINT64_MAX);
}

TEST(LifetimeTest, AcceptanceIsStrictAtBothEndsAndBoundsTheSpan) {
  struct Case {
    std::uint64_t nb, na, now;
    bool ok;
  };
  const std::vector<Case> cases = {
      {100, 200, 150, true},
      {100, 200, 100, false},           // now equal to not_before
      {100, 200, 200, false},           // now equal to not_after
      {100, 200, 99, false},
      {100, 200, 201, false},
      {0, 7'261'200, 5, true},          // the largest span
      {0, 7'261'201, 5, false},         // one second more, at any now
      {1, 7'261'202, 3'000'000, false},
      {200, 100, 150, false},           // reversed window
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lifetime::lifetime_acceptable(::mls::Lifetime{c.nb, c.na}, c.now), c.ok)
        << c.nb << " " << c.na << " " << c.now;
    clock::ManualClock clk;
    clk.set_secs(c.now);
    auto r = validate_key_package_lifetime(::mls::Lifetime{c.nb, c.na}, clk);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().text(), "key package lifetime invalid: not_before=" + std::to_string(c.nb) +
                                      ", not_after=" + std::to_string(c.na) + ", now=" + std::to_string(c.now));
    }
  }
}

TEST(LifetimeTest, FreshKeyPackageValidUntilItsWindowEnds) {
  clock::ManualClock clk(T0 * 1000);
  auto kp = must(generate_key_package_with_context_params(cred("bob"), std::nullopt, clk, binder()));
  const auto& window = kp.bundle.key_package.leaf_node.lifetime;
  EXPECT_EQ(window, lifetime_window(T0));
  EXPECT_TRUE(validate_key_package_lifetime(window, clk));
  clk.set_secs(window.not_before);
  EXPECT_FALSE(validate_key_package_lifetime(window, clk));
  clk.set_secs(window.not_after);
  EXPECT_FALSE(validate_key_package_lifetime(window, clk));
  clk.set_secs(window.not_after - 1);
  EXPECT_TRUE(validate_key_package_lifetime(window, clk));

  // Made when the clock reads 0: not_before is 0 and time 0 is not after it.
  clock::ManualClock zero;
  auto early = must(generate_key_package_with_context_params(cred("bob"), std::nullopt, zero, binder()));
  EXPECT_EQ(early.bundle.key_package.leaf_node.lifetime.not_before, 0u);
  EXPECT_FALSE(validate_key_package_lifetime(early.bundle.key_package.leaf_node.lifetime, zero));
}

TEST(LifetimeTest, AddingAnOutOfWindowKeyPackageChangesNothing) {
  clock::ManualClock clk(T0 * 1000);
  auto alice = authorised(must(create_group_with_context(cred("alice"), wkey(1), TestContext{"r"}, clk, keys())));
  auto kp = must(generate_key_package_with_context_params(cred("bob"), std::nullopt, clk, binder()));
  clk.advance_secs(85 * 86'400);
  auto r = add_member(alice, named(kp.bundle.key_package), kp.bundle.key_package, clk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MlsError::Kind::KeyPackageLifetimeInvalid);
  EXPECT_EQ(r.error().now(), T0 + 85 * 86'400);
  EXPECT_EQ(*alice.epoch(), 0u);
  EXPECT_EQ(alice.members()->size(), 1u);
}

TEST(LifetimeTest, ReceivedCommitAddingAnExpiredKeyPackageIsNotMerged) {
  clock::ManualClock clk(T0 * 1000);
  auto alice = authorised(must(create_group_with_context(cred("alice"), wkey(1), TestContext{"r"}, clk, keys())));
  QorMlsGroup bob = invite(alice, "bob", clk);
  util::Bytes commit;
  QorMlsGroup carol = invite(alice, "carol", clk, std::nullopt, &commit);

  clock::ManualClock later((T0 + 90 * 86'400) * 1000);
  auto r = encrypt::decrypt_with_sender_did(bob, commit, later);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MlsError::Kind::KeyPackageLifetimeInvalid);
  EXPECT_EQ(r.error().now(), T0 + 90 * 86'400);
  EXPECT_EQ(*bob.epoch(), 1u);
  EXPECT_EQ(bob.members()->size(), 2u);
}

}  // namespace
}  // namespace qor::mls::testing
