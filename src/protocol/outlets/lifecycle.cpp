#include "protocol/outlets/lifecycle.h"

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace qor::protocol::context::outlets::lifecycle {

namespace {

const char* status_name(OutletStatus s) {
  switch (s) {
    case OutletStatus::Success: return "Success";
    case OutletStatus::Error: return "Error";
    case OutletStatus::Timeout: return "Timeout";
    case OutletStatus::Cancelled: return "Cancelled";
  }
  return "Success";
}

nlohmann::ordered_json terminal_json(const stream::StreamTerminalStatus& s) {
  using K = stream::StreamTerminalStatus::Kind;
  switch (s.kind) {
    case K::Ok: return "Ok";
    case K::Cancelled: return "Cancelled";
    case K::Error: {
      nlohmann::ordered_json j = nlohmann::ordered_json::object();
      j["Error"] = s.message;
      return j;
    }
  }
  return "Ok";
}

}  // namespace

nlohmann::ordered_json to_json(const OutletInvokedEvent& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["request_id"] = e.request_id;
  j["outlet_id"] = e.outlet_id;
  j["invoker_did"] = e.invoker_did.as_str();
  j["status"] = status_name(e.status);
  j["execution_time_ms"] = e.execution_time_ms;
  j["input_hash"] = e.input_hash;
  j["output_hash"] = e.output_hash ? nlohmann::ordered_json(*e.output_hash) : nlohmann::ordered_json(nullptr);
  if (e.cost) j["cost"] = e.cost->to_string();
  j["stream_chunk_count"] = e.stream_chunk_count;
  j["chunks_billed"] = e.chunks_billed;
  nlohmann::ordered_json hash = nlohmann::ordered_json::array();
  for (auto b : e.stream_manifest_hash) hash.push_back(b);
  j["stream_manifest_hash"] = std::move(hash);
  j["stream_terminal_status"] = terminal_json(e.stream_terminal_status);
  if (e.audit_anomaly) {
    nlohmann::ordered_json inner = nlohmann::ordered_json::object();
    const auto& mismatch = std::get<AuditAnomaly::ChunksBilledSelfMismatch>(*e.audit_anomaly);
    inner["pump_recorded"] = mismatch.pump_recorded;
    inner["manifest_reference"] = mismatch.manifest_reference;
    nlohmann::ordered_json outer = nlohmann::ordered_json::object();
    outer["ChunksBilledSelfMismatch"] = std::move(inner);
    j["audit_anomaly"] = std::move(outer);
  }
  return j;
}

std::string to_json_string(const OutletInvokedEvent& event) {
  // Texts that are not UTF-8 are written with replacement characters rather
  // than failing.
  return to_json(event).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string new_request_id() {
  util::Bytes b = primitives::random_bytes(16);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string hex = util::hex_encode(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

OutletInvokedEvent build_outlet_event(std::string outlet_id, did::DID invoker_did, std::uint64_t execution_time_ms,
                                      std::string input_hash, std::string output_hash,
                                      std::optional<economy::types::Amount> cost) {
  OutletInvokedEvent e;
  e.request_id = new_request_id();
  e.outlet_id = std::move(outlet_id);
  e.invoker_did = std::move(invoker_did);
  e.status = OutletStatus::Success;
  e.execution_time_ms = execution_time_ms;
  e.input_hash = std::move(input_hash);
  e.output_hash = std::move(output_hash);
  e.cost = cost;
  return e;
}

}  // namespace qor::protocol::context::outlets::lifecycle
