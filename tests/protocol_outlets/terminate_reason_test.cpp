#include "protocol/outlets/terminate_reason.h"

#include <gtest/gtest.h>

namespace qor::protocol::context::outlets::stream {
namespace {

using lifecycle::OutletStatus;
using K = StreamTerminalStatus::Kind;

TEST(TerminateReason, NamesStatusesAndReader) {
  struct Row {
    TerminateReason reason;
    const char* name;
    StreamTerminalStatus terminal;
    OutletStatus status;
  };
  const Row rows[] = {
      {TerminateReason::Completed, "Completed", {K::Ok, ""}, OutletStatus::Success},
      {TerminateReason::CallerCancelled, "CallerCancelled", {K::Cancelled, ""}, OutletStatus::Cancelled},
      {TerminateReason::Timeout, "Timeout", {K::Error, "Timeout"}, OutletStatus::Timeout},
      {TerminateReason::BudgetExhausted, "BudgetExhausted", {K::Error, "BudgetExhausted"}, OutletStatus::Error},
      {TerminateReason::HandlerError, "HandlerError", {K::Error, "HandlerError"}, OutletStatus::Error},
      {TerminateReason::ContextClosed, "ContextClosed", {K::Cancelled, ""}, OutletStatus::Cancelled},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(record::variant_name(row.reason), row.name);
    EXPECT_EQ(terminal_status(row.reason), row.terminal);
    EXPECT_EQ(outlet_status(row.reason), row.status);
    auto bytes = record::to_msgpack(row.reason).value();
    EXPECT_EQ(record::from_msgpack<TerminateReason>(bytes).value(), row.reason);
    EXPECT_EQ(record::from_json<TerminateReason>(std::string("\"") + row.name + "\"").value(), row.reason);
  }
  EXPECT_EQ(record::from_msgpack<TerminateReason>(util::Bytes{0xc0}).error().message,
            "invalid type: unit value, expected variant identifier");
  EXPECT_EQ(record::from_msgpack<TerminateReason>(util::Bytes{0xa4, 'D', 'o', 'n', 'e'}).error().message.rfind(
                "unknown variant `Done`, expected one of `Completed`", 0),
            0u);
}

TEST(AuditAnomaly, ReadByVariantName) {
  using lifecycle::AuditAnomaly;
  const AuditAnomaly anomaly{AuditAnomaly::ChunksBilledSelfMismatch{5, 4}};
  const std::string json = R"({"ChunksBilledSelfMismatch":{"pump_recorded":5,"manifest_reference":4}})";
  EXPECT_EQ(record::to_json_string(anomaly).value(), json);
  EXPECT_EQ(record::from_json<AuditAnomaly>(json).value(), anomaly);
  EXPECT_EQ(record::from_msgpack<AuditAnomaly>(record::to_msgpack(anomaly).value()).value(), anomaly);
  const std::pair<util::Bytes, const char*> bad[] = {
      {{0xc0}, "invalid type: unit value, expected variant identifier"},
      {{0x05}, "invalid value: integer `5`, expected variant index 0 <= i < 1"},
      {{0x81, 0xa4, 'D', 'o', 'n', 'e', 0x90}, "unknown variant `Done`, expected `ChunksBilledSelfMismatch`"},
  };
  for (const auto& [bytes, text] : bad) {
    EXPECT_EQ(record::from_msgpack<AuditAnomaly>(bytes).error().message, text);
  }
}

}  // namespace
}  // namespace qor::protocol::context::outlets::stream
