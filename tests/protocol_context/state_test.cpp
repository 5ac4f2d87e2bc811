#include "protocol/context/state.h"

#include <gtest/gtest.h>

#include "helpers.h"

namespace {

using namespace context_test;
using qor::protocol::context::ContextState;
using S = ContextState;

constexpr S ALL[] = {S::Creating, S::Active,       S::Closing,    S::Closed,
                     S::Expired,  S::MigratingOut, S::Tombstoned, S::Poisoned};

TEST(ContextState, WrittenAsNameAndReadBack) {
  EXPECT_EQ(to_hex(S::Creating), "a84372656174696e67");
  for (S st : ALL) {
    std::string name(qor::protocol::context::to_text(st));
    EXPECT_EQ(to_hex(st), s(name));
    EXPECT_EQ(to_hex(st, record::Form::Positional), s(name));
    EXPECT_EQ(mp_read<S>(s(name)), st);
    EXPECT_EQ(mp_read<S>(b(name)), st);
    EXPECT_EQ(mp_read<S>("81" + s(name) + "c0"), st);
    EXPECT_EQ(qor::protocol::context::context_state_from_text(name), st);
  }
  EXPECT_EQ(qor::protocol::context::to_text(S::MigratingOut), "MigratingOut");
  EXPECT_EQ(mp_read<S>("05"), S::MigratingOut);
  EXPECT_EQ(mp_read<S>("cc07"), S::Poisoned);
}

TEST(ContextState, Refusals) {
  struct Case {
    std::string hex;
    std::string error;
  } cases[] = {
      {"08", "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {"d005", "invalid type: integer `5`, expected variant identifier"},
      {s("active"), "unknown variant `active`, expected one of `Creating`, `Active`, `Closing`, `Closed`, "
                    "`Expired`, `MigratingOut`, `Tombstoned`, `Poisoned`"},
      {"81" + s("Active") + "00", "wrong msgpack marker FixPos(0)"},
      {"82" + s("Active") + "c0" + s("Closed") + "c0", "array had incorrect length, expected 2"},
      {"c0", "invalid type: unit value, expected variant identifier"},
      {"90", "invalid type: sequence, expected variant identifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(mp_error<S>(c.hex), c.error);
  }
  EXPECT_FALSE(qor::protocol::context::context_state_from_text("active"));
}

TEST(ContextState, Transitions) {
  using qor::protocol::context::transition_allowed;
  const std::pair<S, std::vector<S>> allowed[] = {
      {S::Creating, {S::Active}},
      {S::Active, {S::Closing, S::Expired, S::MigratingOut, S::Poisoned}},
      {S::Closing, {S::Closed}},
      {S::Closed, {}},
      {S::Expired, {}},
      {S::MigratingOut, {S::Active, S::Tombstoned}},
      {S::Tombstoned, {}},
      {S::Poisoned, {S::Active}},
  };
  for (const auto& [from, tos] : allowed) {
    for (S to : ALL) {
      bool want = std::find(tos.begin(), tos.end(), to) != tos.end();
      EXPECT_EQ(transition_allowed(from, to), want)
          << qor::protocol::context::to_text(from) << " -> " << qor::protocol::context::to_text(to);
    }
  }
}

}  // namespace
