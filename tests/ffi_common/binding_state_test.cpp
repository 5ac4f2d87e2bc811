#include "ffi/common/binding_state.h"

#include <gtest/gtest.h>

#include <thread>

namespace qor::ffi::common {
namespace {

const std::string CTX(64, 'a');

ReceivedMessage msg(std::string body, const std::string& ctx = CTX) {
  return ReceivedMessage{"did:dht:peer", util::Bytes(body.begin(), body.end()), ctx, 10, 1};
}
std::string text(const ReceivedMessage& m) { return std::string(m.payload.begin(), m.payload.end()); }

TEST(BindingStateRegistry, RegistrationChecksTheCeilingAndRefusesASecondEntry) {
  struct Case {
    const char* name;
    std::vector<std::string> ceiling;
    std::optional<std::string> error_part;  // none: accepted
  };
  const std::vector<Case> cases{
      {"empty list: the default ceiling", {}, std::nullopt},
      {"valid entries", {"messages:read", "outlet:call:*", "messages:read"}, std::nullopt},
      {"unparsable entry", {"messages:read", "outlet:invoke:x"}, "invalid capability \"outlet:invoke:x\" in ceiling"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BindingStateRegistry reg(1);
    auto r = reg.register_context(CTX, "did:dht:me", c.ceiling);
    if (c.error_part) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message().find(*c.error_part), std::string::npos) << r.error().message();
      EXPECT_EQ(r.error().code(), "QOR-CTX-2001");
      EXPECT_FALSE(reg.contains(CTX));
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    auto names = reg.with_state(CTX, [](ContextBindingState& s) { return s.ceiling_capabilities; });
    ASSERT_TRUE(names);
    if (c.ceiling.empty()) {
      EXPECT_EQ(names->size(), 11u);
    } else {
      EXPECT_EQ(names->size(), 2u);  // duplicates collapse
    }
    auto again = reg.register_context(CTX, "did:dht:other", {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "context '" + CTX + "' FFI state is already registered");
    EXPECT_EQ(*reg.with_state(CTX, [](ContextBindingState& s) { return s.local_did; }), "did:dht:me");
  }
}

TEST(BindingStateRegistry, EventsBeforeTheQueueOpensAreKeptForIt) {
  BindingStateRegistry reg(1, 3);
  ASSERT_TRUE(reg.register_context(CTX, "did:dht:me", {}));
  for (auto b : {"a", "b", "c", "d"}) ASSERT_TRUE(reg.deliver(msg(b)));
  auto q = reg.open_receive_queue(CTX);
  ASSERT_TRUE(q);
  ASSERT_TRUE(reg.deliver(msg("e")));
  std::vector<std::string> got;
  while (auto m = (*q)->try_pop()) got.push_back(m->sender_did == SYSTEM_SENDER ? "W" : text(*m));
  // The early buffer overflowed once ("a" dropped, reported after "d"); "e"
  // found the queue full again and dropped "b", the warning still unread.
  EXPECT_EQ(got, (std::vector<std::string>{"c", "d", "W", "e"}));
}

TEST(BindingStateRegistry, DeliveryFailuresNameTheirCause) {
  BindingStateRegistry reg(1);
  auto unknown = reg.deliver(msg("x", std::string(64, 'f')));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "context '" + std::string(64, 'f') +
                                           "' not found in FFI state registry -- was it created with "
                                           "py_context_create?");

  ASSERT_TRUE(reg.register_context(CTX, "did:dht:me", {}));
  auto q = *reg.open_receive_queue(CTX);
  ASSERT_TRUE(reg.deliver(msg("1")));
  ASSERT_TRUE(reg.close_receive_channel(CTX));
  auto after = reg.deliver(msg("2"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(),
            "context '" + CTX + "' has no active receive channel -- call py_context_receive first");
  // The reader still gets what was queued, then the end.
  EXPECT_EQ(text(*q->try_pop()), "1");
  EXPECT_TRUE(q->finished());
  EXPECT_FALSE(reg.close_receive_channel(std::string(64, 'e')));
}

TEST(BindingStateRegistry, ASecondQueueReplacesTheFirstWhichEndsAfterItsMessages) {
  BindingStateRegistry reg(1);
  ASSERT_TRUE(reg.register_context(CTX, "did:dht:me", {}));
  auto first = *reg.open_receive_queue(CTX);
  ASSERT_TRUE(reg.deliver(msg("old")));
  auto second = *reg.open_receive_queue(CTX);
  ASSERT_TRUE(reg.deliver(msg("new")));
  EXPECT_EQ(text(*first->try_pop()), "old");
  EXPECT_TRUE(first->finished());
  EXPECT_EQ(text(*second->try_pop()), "new");
  EXPECT_FALSE(second->is_closed());
}

// A close takes copies of the handles, removes the entry and drains the
// final events through the copies; the reader ends when they are released.
TEST(BindingStateRegistry, ClonedHandlesOutliveTheEntry) {
  BindingStateRegistry reg(1);
  EXPECT_FALSE(reg.clone_handles(CTX));  // unknown: none, no error
  ASSERT_TRUE(reg.register_context(CTX, "did:dht:me", {}));
  EXPECT_FALSE(reg.clone_handles(CTX));  // no queue yet
  auto q = *reg.open_receive_queue(CTX);
  auto handles = reg.clone_handles(CTX);
  ASSERT_TRUE(handles);
  EXPECT_TRUE(reg.remove(CTX));
  EXPECT_FALSE(reg.remove(CTX));
  EXPECT_FALSE(q->is_closed());
  ASSERT_TRUE(BindingStateRegistry::deliver_with(handles.sender, msg("final")));
  handles = ReceiveHandles{};
  EXPECT_TRUE(q->is_closed());
  EXPECT_EQ(text(*q->try_pop()), "final");
  EXPECT_TRUE(q->finished());
}

TEST(BindingStateRegistry, ConcurrentRegistrationsOfOneIdLetExactlyOneWin) {
  BindingStateRegistry reg(1);
  std::atomic<int> wins{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      if (reg.register_context(CTX, "did:dht:me", {})) ++wins;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(wins, 1);
  EXPECT_EQ(reg.size(), 1u);
  reg.clear();
  EXPECT_EQ(reg.size(), 0u);
}

}  // namespace
}  // namespace qor::ffi::common
