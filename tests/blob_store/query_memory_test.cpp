// A query of `limit` blobs must hold about `limit` blobs' bytes, whatever the
// routing id holds: a `limit` 1 query over many large blobs would otherwise
// copy them all (a cheap way to make a relay double its memory).
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "harness.h"

namespace {
// Bytes this program holds through operator new, and the most it held since the last reset.
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

void note(std::int64_t delta) {
  auto now = live.fetch_add(delta) + delta;
  auto p = peak.load();
  while (now > p && !peak.compare_exchange_weak(p, now)) {
  }
}
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note(static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n ? n : 1);
  if (p) note(static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  note(-static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace qor::transport::native::testing {
namespace {

class QueryMemory : public ::testing::TestWithParam<StoreKind> {};

TEST_P(QueryMemory, ALimitOfOneHoldsAboutOneBlob) {
  TestClock clock(1000);
  auto harness = GetParam().open(clock.clock());
  if (auto why = harness->unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto& s = harness->store();
  const Id32 routing = id_of(0xA1, 0x11);
  constexpr std::size_t BLOB = 64 * 1024, COUNT = 40;
  for (std::size_t i = 0; i < COUNT; ++i) {
    clock.set(1000 + i);
    ASSERT_TRUE(s.store(routing, id_of(static_cast<std::uint8_t>(i), 0x42), std::nullopt, 3600,
                        util::Bytes(BLOB, static_cast<std::uint8_t>(i))));
  }
  clock.set(2000);
  const auto before = live.load();
  peak.store(before);
  auto got = s.query(routing, std::nullopt, 1);
  const auto extra = peak.load() - before;
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().blob, util::Bytes(BLOB, 0));
  // The answer, one record being read and the store's own buffers; never all 40.
  EXPECT_LT(extra, static_cast<std::int64_t>(6 * BLOB)) << "query held " << extra << " bytes for one blob";
}

INSTANTIATE_TEST_SUITE_P(AllStores, QueryMemory, ::testing::ValuesIn(all_store_kinds()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qor::transport::native::testing
