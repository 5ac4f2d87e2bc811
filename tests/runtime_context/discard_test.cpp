#include "runtime/context/discard.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "runtime/context/handle.h"

namespace qor::runtime::context {
namespace {

TEST(DiscardJoinedContext, RemovesEverythingOnceAndSkipsMissingPieces) {
  const std::string id(64, 'a');
  std::set<std::string> registry{id};
  std::set<std::array<std::uint8_t, 32>> groups{context_id_to_bytes(id)};
  std::set<std::string> stored{id};
  std::mutex lock;
  JoinedContextParts parts{
      [&](std::string_view c) { return registry.erase(std::string(c)) == 1; },
      [&](const std::array<std::uint8_t, 32>& g) { groups.erase(g); },
      [&](std::string_view c) { stored.erase(std::string(c)); },
  };
  EXPECT_TRUE(discard_joined_context(id, lock, parts));
  EXPECT_TRUE(registry.empty());
  EXPECT_TRUE(groups.empty());
  EXPECT_TRUE(stored.empty());
  // A second time: nothing was registered, and the clean-up still runs.
  stored.insert(id);
  EXPECT_FALSE(discard_joined_context(id, lock, parts));
  EXPECT_TRUE(stored.empty());
  // Without a provider or a persistence only the registry is touched.
  registry.insert(id);
  EXPECT_TRUE(discard_joined_context(id, lock, JoinedContextParts{parts.remove_from_registry, {}, {}}));
  EXPECT_FALSE(discard_joined_context(id, lock, JoinedContextParts{}));
}

TEST(DiscardJoinedContext, HoldsTheRegistryLockThroughout) {
  std::mutex lock;
  bool deleting = false;
  JoinedContextParts parts{nullptr, nullptr, [&](std::string_view) {
                             deleting = true;
                             // Another remover of registry entries cannot get in meanwhile.
                             bool got = true;
                             std::thread other([&] {
                               got = lock.try_lock();
                               if (got) lock.unlock();
                             });
                             other.join();
                             EXPECT_FALSE(got);
                           }};
  discard_joined_context("ctx", lock, parts);
  EXPECT_TRUE(deleting);
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

}  // namespace
}  // namespace qor::runtime::context
