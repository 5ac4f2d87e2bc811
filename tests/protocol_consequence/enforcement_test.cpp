#include "protocol/consequence/enforcement.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "protocol/roles/ceiling.h"

namespace qor::protocol::trust::consequence {
namespace {

namespace caps = context::roles::capability;
using context::roles::CapabilitySet;
using context::roles::ContextRoleState;

const std::string BOB = "did:dht:bob";

struct Capture : log::Sink {
  std::vector<std::pair<log::Level, std::string>> seen;
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(const log::Record& r) override { seen.emplace_back(r.level, std::string(r.message)); }
};

class Enforcement : public ::testing::Test {
 protected:
  clock::ManualClock clock{1'700'000'000'000};
  ContextRoleState state;
  std::shared_ptr<Capture> sink = std::make_shared<Capture>();

  void SetUp() override {
    state = ContextRoleState::make("ctx", "did:dht:creator", context::roles::default_ceiling(), {}, clock).value();
    state.members.insert(BOB);
    ASSERT_TRUE(state.system_assign_role(BOB, "member", clock));
    log::set_sink(sink);
  }
  void TearDown() override { log::set_sink(nullptr); }
  const CapabilitySet& held() { return state.member_capabilities.at(BOB); }
  CapabilitySet suspended() {
    auto* s = state.suspended_for(BOB);
    return s ? *s : CapabilitySet{};
  }
};

ConsequenceAction enforce(EnforcementSeverity s) { return action::Enforcement{{std::move(s)}}; }

TEST_F(Enforcement, EachActionOnTheMemberItFiredFor) {
  struct Case {
    const char* name;
    ConsequenceAction action;
    bool applied;
    std::string_view label;
    bool everything_suspended;
    std::vector<std::string> logged;
  } cases[] = {
      {"suspend listed", enforce(severity::SuspendCapability{{caps::MessagesWrite{}, caps::MemberBan{}}}), true,
       "SuspendCapability", false, {}},
      {"suspend access", enforce(severity::SuspendAccess{}), true, "SuspendAccess", true, {}},
      {"empty list escalates", enforce(severity::SuspendCapability{}), false, "SuspendAll", true,
       {"consequence enforcement failed — escalating to SuspendAll"}},
      {"removal escalates", enforce(severity::RemoveMember{"did:dht:someone-else", std::nullopt}), false, "SuspendAll",
       true,
       {"RevokeAccess/RemoveMember reached consequence dispatch; this should have been rejected at validation time",
        "consequence enforcement failed — escalating to SuspendAll"}},
      {"revocation escalates", enforce(severity::RevokeAccess{"did:dht:someone-else", AccessScope::Read}), false,
       "SuspendAll", true,
       {"RevokeAccess/RemoveMember reached consequence dispatch; this should have been rejected at validation time",
        "consequence enforcement failed — escalating to SuspendAll"}},
      {"unknown role escalates", action::AssignRole{"no-such-role"}, false, "SuspendAll", true,
       {"consequence enforcement failed — escalating to SuspendAll"}},
      {"role assigned", action::AssignRole{"observer"}, true, "AssignRole", false, {}},
  };
  for (const auto& c : cases) {
    SetUp();
    sink->seen.clear();
    auto out = enforce_consequence_action(state.class_c_view(), BOB, c.action, clock);
    EXPECT_EQ(out.applied, c.applied) << c.name;
    EXPECT_EQ(out.action_type, action_label(c.action)) << c.name;
    EXPECT_EQ(out.recorded_label(), c.label) << c.name;
    EXPECT_TRUE(out.role_state_touched) << c.name;
    if (c.everything_suspended) {
      EXPECT_EQ(suspended(), held()) << c.name;
    }
    std::vector<std::string> logged;
    for (const auto& [level, message] : sink->seen) logged.push_back(message);
    EXPECT_EQ(logged, c.logged) << c.name;
    // Only the member concerned is touched, whatever DID a severity names.
    EXPECT_EQ(state.suspended_for("did:dht:someone-else"), nullptr) << c.name;
    EXPECT_EQ(state.suspended_for("did:dht:creator"), nullptr) << c.name;
  }
}

TEST_F(Enforcement, SuspensionsAccumulateAndAssignmentChangesTheRole) {
  dispatch_enforcement_action(state.class_c_view(), BOB, enforce(severity::SuspendCapability{{caps::MessagesWrite{}}}),
                              clock);
  auto out = dispatch_enforcement_action(state.class_c_view(), BOB,
                                         enforce(severity::SuspendCapability{{caps::MemberBan{}}}), clock);
  EXPECT_EQ(out, (DispatchOutcome{true, true}));
  EXPECT_EQ(suspended(), (CapabilitySet{caps::MessagesWrite{}, caps::MemberBan{}}));
  EXPECT_EQ(dispatch_enforcement_action(state.class_c_view(), BOB, enforce(severity::SuspendCapability{}), clock),
            (DispatchOutcome{false, false}));
  EXPECT_EQ(dispatch_enforcement_action(state.class_c_view(), BOB, action::AssignRole{"observer"}, clock),
            (DispatchOutcome{true, true}));
  EXPECT_EQ(state.assignments.at(BOB).role_name, "observer");
}

}  // namespace
}  // namespace qor::protocol::trust::consequence
