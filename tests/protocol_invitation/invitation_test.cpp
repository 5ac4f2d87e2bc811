#include <gtest/gtest.h>

#include "clock/clock.h"
#include "protocol/invitation/invitation_error.h"
#include "protocol/invitation/rate_limit.h"

namespace {

using namespace qor::protocol::context::invitation;
namespace params = qor::protocol::context::params;
namespace policy = qor::protocol::context::policy;

TEST(RateLimitTracker, WindowAndCount) {
  qor::clock::ManualClock clock(0);
  RateLimitTracker t;
  const policy::RateLimit limit{3, params::Duration{60, 999'000'000}};
  for (std::uint64_t at : {0, 10, 20}) {
    clock.set_millis(at * 1000);
    EXPECT_TRUE(t.is_allowed(limit, clock));
    t.record_accept(clock);
  }
  clock.set_millis(30'000);
  EXPECT_FALSE(t.is_allowed(limit, clock));
  clock.set_millis(60'000);  // the accept at 0 is exactly one window old
  EXPECT_TRUE(t.is_allowed(limit, clock));
  EXPECT_EQ(t.accepts(), (std::vector<std::uint64_t>{10, 20}));

  clock.set_millis(5'000);  // the clock went back: young accepts stay counted
  EXPECT_TRUE(t.is_allowed(limit, clock));
  EXPECT_EQ(t.accepts().size(), 2u);

  EXPECT_FALSE(t.is_allowed(policy::RateLimit{0, params::Duration{60, 0}}, clock));
  EXPECT_TRUE(t.is_allowed(policy::RateLimit{1, params::Duration{0, 0}}, clock));
  EXPECT_TRUE(t.accepts().empty());
}

TEST(InvitationError, Texts) {
  EXPECT_EQ(InvitationError(invitation_error::SpendingUcanRequired{}).to_string(),
            "spending UCAN required: context has economic policy requiring payment");
  EXPECT_EQ(InvitationError(invitation_error::NoCompatibleAdapter{{"stripe", "x\"y"}, {}}).to_string(),
            "no compatible payment adapter: context accepts [\"stripe\", \"x\\\"y\"], configured []");
  EXPECT_EQ(InvitationError(invitation_error::InsufficientBalance{500, 20}).to_string(),
            "insufficient balance: estimated cost 500, available 20");
  qor::protocol::context::templates::TemplateError te =
      qor::protocol::context::templates::TemplateError::TtlRequired{params::TemplateId::Coordination};
  EXPECT_EQ(InvitationError(invitation_error::TemplateSpoofing{te}).to_string(),
            "template spoofing detected: template Coordination requires a TTL, but none was provided");
}

}  // namespace
