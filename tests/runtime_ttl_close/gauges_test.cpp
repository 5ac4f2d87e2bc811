// The gauge refresh a close starts: every registered actor counted, every
// buffer length that arrives summed, a vanished actor skipped.
#include <thread>

#include <gtest/gtest.h>

#include "common/metrics.h"
#include "fixture.h"

namespace qor::runtime::ttl_close::testing {
namespace {

TEST(ContextGauges, CountsActorsAndSumsTheirBuffers) {
  Rig rig;
  auto recorder = std::make_shared<metrics::MemoryRecorder>();
  metrics::set_recorder(recorder);
  auto time = std::make_shared<actor::SystemTime>();
  std::map<std::string, actor::ContextActorHandle> handles;
  std::vector<std::pair<actor::MailboxReceiver, std::uint64_t>> actors;
  const std::vector<std::pair<std::string, std::uint64_t>> buffers = {{"a", 2}, {"b", 0}, {"c", 5}};
  for (const auto& [id, len] : buffers) {
    auto [tx, rx] = actor::make_mailbox(4, time);
    handles.emplace(id, std::move(tx));
    actors.emplace_back(std::move(rx), len);
  }
  std::atomic<bool> done{false};
  std::thread answering([&] {
    for (int i = 0; i < 2000 && !done; ++i) {
      for (auto& [rx, len] : actors)
        if (auto cmd = rx.try_pop())
          if (auto* l = std::get_if<actor::LifecycleCommand>(&*cmd))
            if (auto* r = std::get_if<actor::lifecycle::ReportBufferLen>(&l->form)) r->reply.send(len);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto ids = [] { return std::vector<std::string>{"a", "gone", "b", "c"}; };
  auto lookup = [&](std::string_view id) -> std::optional<actor::ContextActorHandle> {
    auto it = handles.find(std::string(id));
    if (it == handles.end()) return std::nullopt;
    return it->second;
  };
  const bool ran = executor::block_on(*rig.rt, TtlCloseHandlers::refresh_context_gauges(ids, lookup)).has_value();
  done = true;
  answering.join();
  ASSERT_TRUE(ran);
  EXPECT_EQ(recorder->gauge_value("qor_active_contexts"), 4.0);
  EXPECT_EQ(recorder->gauge_value("qor_buffer_occupancy"), 7.0);
  metrics::set_recorder(nullptr);
}

}  // namespace
}  // namespace qor::runtime::ttl_close::testing
