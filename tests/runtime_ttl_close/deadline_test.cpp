// The convergent deadline and the id of a reset extension.
#include <gtest/gtest.h>

#include "event_log/payload.h"
#include "runtime/ttl_close/deadline.h"

namespace qor::runtime::ttl_close {
namespace {

event_log::Event extended_to(std::uint64_t deadline) {
  event_log::payload::TtlExtendedPayload p;
  p.old_deadline_unix = 1;
  p.new_deadline_unix = deadline;
  event_log::Event e;
  e.event_type = event_log::EventType::TtlExtended;
  e.payload = *event_log::payload::encode_payload(p);
  return e;
}

TEST(ConvergentDeadline, LaterOfBaseAndRecordedExtensions) {
  event_log::Event garbled;
  garbled.event_type = event_log::EventType::TtlExtended;
  garbled.payload.data = {0xc1};
  event_log::Event other = extended_to(5000);
  other.event_type = event_log::EventType::MemberJoined;
  struct Case {
    std::string name;
    std::vector<event_log::Event> leaves;
    std::uint64_t created;
    std::optional<std::uint64_t> ttl;
    std::optional<std::uint64_t> expect;
  };
  const Case cases[] = {
      {"no TTL", {extended_to(900)}, 100, std::nullopt, std::nullopt},
      {"no extension", {}, 100, 600, 700},
      {"newest extension wins, in any order", {extended_to(900), extended_to(500)}, 100, 600, 900},
      {"an extension before the base changes nothing", {extended_to(500), extended_to(900)}, 400, 600, 1000},
      {"undecodable leaf skipped, others count", {garbled, extended_to(800)}, 100, 600, 800},
      {"other leaf types ignored", {other}, 100, 600, 700},
      {"overflow saturates", {}, UINT64_MAX - 5, 600, UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(convergent_ttl_deadline(c.leaves, c.created, c.ttl), c.expect) << c.name;
  EXPECT_EQ(saturating_add(UINT64_MAX, 3600), UINT64_MAX);
}

TEST(ConvergentDeadline, ResetIdDependsOnlyOnContextAndDeadlines) {
  Id32 ctx{};
  ctx.fill(7);
  const auto a = reset_extension_proposal_id(ctx, 1000, 4600);
  EXPECT_EQ(a, reset_extension_proposal_id(ctx, 1000, 4600));
  EXPECT_NE(a, reset_extension_proposal_id(ctx, 1000, 4601));
  EXPECT_NE(a, reset_extension_proposal_id(ctx, 1001, 4600));
  Id32 other = ctx;
  other[31] = 8;
  EXPECT_NE(a, reset_extension_proposal_id(other, 1000, 4600));
}

TEST(TtlExtensionConsent, EveryCountedMemberMustConsentOnce) {
  TtlExtension e(3600, 3);
  EXPECT_TRUE(e.add_consent("did:b"));
  EXPECT_FALSE(e.add_consent("did:b"));
  EXPECT_FALSE(e.complete());
  e.add_consent("did:a");
  e.add_consent("did:c");
  EXPECT_TRUE(e.complete());
  EXPECT_EQ(e.consented_dids(), (std::vector<std::string>{"did:a", "did:b", "did:c"}));
}

}  // namespace
}  // namespace qor::runtime::ttl_close
