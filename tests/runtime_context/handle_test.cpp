#include "runtime/context/handle.h"

#include <gtest/gtest.h>

#include <thread>

#include "primitives/primitives.h"

namespace qor::runtime::context {
namespace {

using S = ContextState;

ContextHandle make(S to = S::Creating) {
  ContextHandle h(std::string(64, 'a'), {});
  // Walks the shortest allowed path to `to`.
  auto go = [&](S s) { ASSERT_TRUE(h.transition_to(s).has_value()); };
  if (to == S::Creating) return h;
  go(S::Active);
  switch (to) {
    case S::Closing: go(S::Closing); break;
    case S::Closed: go(S::Closing); go(S::Closed); break;
    case S::Expired: go(S::Expired); break;
    case S::MigratingOut: go(S::MigratingOut); break;
    case S::Tombstoned: go(S::MigratingOut); go(S::Tombstoned); break;
    case S::Poisoned: go(S::Poisoned); break;
    default: break;
  }
  return h;
}

TEST(ContextHandle, TransitionTable) {
  const S all[] = {S::Creating, S::Active, S::Closing, S::Closed, S::Expired, S::MigratingOut, S::Tombstoned, S::Poisoned};
  struct Allowed { S from; std::vector<S> to; };
  const std::vector<Allowed> table = {
      {S::Creating, {S::Active}},
      {S::Active, {S::Closing, S::Expired, S::MigratingOut, S::Poisoned}},
      {S::Closing, {S::Closed}},
      {S::MigratingOut, {S::Active, S::Tombstoned}},
      {S::Poisoned, {S::Active}},
      {S::Closed, {}},
      {S::Expired, {}},
      {S::Tombstoned, {}},
  };
  for (const auto& row : table) {
    for (S target : all) {
      ContextHandle h = make(row.from);
      ASSERT_EQ(h.state(), row.from);
      const bool allowed = std::find(row.to.begin(), row.to.end(), target) != row.to.end();
      auto r = h.transition_to(target);
      EXPECT_EQ(r.has_value(), allowed) << to_text(row.from) << " -> " << to_text(target);
      if (allowed) {
        EXPECT_EQ(*r, target);
        EXPECT_EQ(h.state(), target);
      } else {
        EXPECT_EQ(r.error().to_string(), "invalid context state transition from " +
                                             std::string(to_text(row.from)) + " to " + std::string(to_text(target)));
        EXPECT_EQ(h.state(), row.from);
      }
    }
  }
}

TEST(ContextHandle, ClonesShareTheState) {
  ContextHandle a(std::string(64, 'b'), {});
  ContextHandle b = a;
  EXPECT_EQ(a.transition_to(S::Active).value(), S::Active);
  EXPECT_EQ(b.state(), S::Active);
  EXPECT_EQ(b.transition_to(S::Active).error().to_string(), "invalid context state transition from Active to Active");
  EXPECT_TRUE(require_active(b).has_value());
  ASSERT_TRUE(b.transition_to(S::Closing).has_value());
  EXPECT_EQ(require_active(a).error().to_string(), "context is not in Active state");
}

TEST(ContextHandle, ConcurrentTransitionsApplyExactlyOne) {
  for (int round = 0; round < 200; ++round) {
    ContextHandle h = make(S::Active);
    ContextHandle other = h;
    tl::expected<S, ContextError> r1 = tl::unexpected(ContextError::not_active());
    tl::expected<S, ContextError> r2 = r1;
    std::thread t1([&] { r1 = h.transition_to(S::Closing); });
    std::thread t2([&] { r2 = other.transition_to(S::Expired); });
    t1.join();
    t2.join();
    ASSERT_NE(r1.has_value(), r2.has_value());
    if (r1) {
      EXPECT_EQ(r2.error().to_string(), "invalid context state transition from Closing to Expired");
    } else {
      EXPECT_EQ(r1.error().to_string(), "invalid context state transition from Expired to Closing");
    }
  }
}

TEST(ContextHandle, Guards) {
  EXPECT_EQ(require_migrating_out(make(S::Active)).error().to_string(),
            "permission denied: action requires MigratingOut state");
  EXPECT_TRUE(require_migrating_out(make(S::MigratingOut)).has_value());
  EXPECT_EQ(require_active(make(S::MigratingOut)).error().to_string(), "context is not in Active state");
  EXPECT_EQ(require_active(make(S::Creating)).error().to_string(), "context is not in Active state");
}

TEST(ContextIdToBytes, DecodesLowerHexElseHashes) {
  const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  auto b = context_id_to_bytes(hex);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0x11);
  EXPECT_EQ(b[15], 0xff);
  auto sha = [](std::string_view s) {
    auto d = primitives::sha256(util::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    std::array<std::uint8_t, 32> out{};
    std::copy(d.begin(), d.end(), out.begin());
    return out;
  };
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  for (const std::string& other : {upper, hex.substr(1), hex + "0", std::string("zz") + hex.substr(2), std::string()}) {
    EXPECT_EQ(context_id_to_bytes(other), sha(other)) << other;
  }
}

}  // namespace
}  // namespace qor::runtime::context
