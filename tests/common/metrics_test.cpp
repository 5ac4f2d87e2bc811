#include "common/metrics.h"

#include <gtest/gtest.h>

namespace {

TEST(Metrics, RecorderCollectsCountersGaugesAndDurations) {
  namespace m = qor::metrics;
  m::increment_counter(m::MESSAGES_SENT_TOTAL);  // no recorder: ignored
  auto rec = std::make_shared<m::MemoryRecorder>();
  m::set_recorder(rec);
  m::increment_counter(m::MESSAGES_SENT_TOTAL);
  m::increment_counter(m::MESSAGES_SENT_TOTAL, 2);
  m::set_gauge(m::ACTIVE_CONTEXTS, 4);
  { m::ScopedTimer t(m::MLS_ENCRYPT_DURATION_SECONDS); }
  m::set_recorder(nullptr);

  EXPECT_EQ(rec->counter_value("qor_messages_sent_total"), 3u);
  EXPECT_EQ(rec->gauge_value("qor_active_contexts"), 4.0);
  auto h = rec->histogram_values("qor_mls_encrypt_duration_seconds");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_GE(h[0], 0.0);
}

}  // namespace
