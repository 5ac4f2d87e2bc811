#include "protocol/outlets/lifecycle.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace qor::protocol::context::outlets::lifecycle;
namespace stream = qor::protocol::context::outlets::stream;
using qor::protocol::economy::types::Amount;

TEST(OutletInvokedEvent, WritesMembersInOrderLeavingOutAbsentOnes) {
  auto e = build_outlet_event("o1", qor::did::DID::from("did:dht:a"), 12, "in", "out", std::nullopt);
  std::string zeros;
  for (int i = 0; i < 32; ++i) zeros += i ? ",0" : "0";
  std::string text = to_json_string(e);
  EXPECT_EQ(text, R"({"request_id":")" + e.request_id +
                      R"(","outlet_id":"o1","invoker_did":"did:dht:a","status":"Success","execution_time_ms":12,)"
                      R"("input_hash":"in","output_hash":"out","stream_chunk_count":0,"chunks_billed":0,)"
                      R"("stream_manifest_hash":[)" + zeros + R"(],"stream_terminal_status":"Ok"})");
  EXPECT_TRUE(std::regex_match(e.request_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << e.request_id;
  EXPECT_NE(e.request_id, new_request_id());

  e.output_hash.reset();
  e.cost = Amount(250);
  e.status = OutletStatus::Timeout;
  e.stream_terminal_status = stream::StreamTerminalStatus{stream::StreamTerminalStatus::Kind::Error, "boom"};
  e.audit_anomaly = AuditAnomaly{AuditAnomaly::ChunksBilledSelfMismatch{5, 4}};
  text = to_json_string(e);
  EXPECT_NE(text.find(R"("status":"Timeout")"), std::string::npos);
  EXPECT_NE(text.find(R"("output_hash":null,"cost":"250","stream_chunk_count")"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("stream_terminal_status":{"Error":"boom"},)"
                             R"("audit_anomaly":{"ChunksBilledSelfMismatch":{"pump_recorded":5,"manifest_reference":4}}})"))
      << text;
}

}  // namespace
