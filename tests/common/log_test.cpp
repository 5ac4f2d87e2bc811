#include "common/log.h"

#include <gtest/gtest.h>

namespace {

TEST(Log, NothingIsWrittenWithoutASink) {
  qor::log::set_sink(nullptr);
  EXPECT_FALSE(qor::log::enabled(qor::log::Level::Error, "qor_runtime"));
  qor::log::error("qor_runtime", "dropped");  // must simply do nothing
}

TEST(Log, SinkReceivesTargetMessageAndFieldsFilteredByLevel) {
  auto sink = std::make_shared<qor::log::MemorySink>(qor::log::Level::Info);
  qor::log::set_sink(sink);
  qor::log::info("qor_runtime::context::supervisor", "actor spawned",
                 {{"context_id", "ab12"}, {"attempt", 2}, {"poisoned", false}});
  qor::log::debug("qor_runtime::context::supervisor", "too verbose");
  qor::log::set_sink(nullptr);

  auto entries = sink->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].target, "qor_runtime::context::supervisor");
  EXPECT_EQ(entries[0].message, "actor spawned");
  ASSERT_EQ(entries[0].fields.size(), 3u);
  EXPECT_EQ(std::get<std::string>(entries[0].fields[0].value), "ab12");
  EXPECT_EQ(std::get<std::int64_t>(entries[0].fields[1].value), 2);
  EXPECT_EQ(std::get<bool>(entries[0].fields[2].value), false);
}

// Key material cannot be turned into a field: this must not compile.
static_assert(!std::is_constructible_v<qor::log::Field, std::string_view, const util::SecretBytes&>);

TEST(Log, ShortPrefixHidesTheRest) {
  EXPECT_EQ(qor::log::short_prefix("abc"), "abc");
  EXPECT_EQ(qor::log::short_prefix("0123456789abcdef", 4), "0123…");
}

}  // namespace
