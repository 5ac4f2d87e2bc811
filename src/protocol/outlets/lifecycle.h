#pragma once
// The record of one completed outlet invocation. JSON is its only encoding;
// nothing reads it back.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <tuple>
#include <variant>

#include <nlohmann/json.hpp>

#include "did/did.h"
#include "protocol/economy/amount.h"
#include "record/record.h"

namespace qor::protocol::context::outlets::stream {

// How an invocation's output stream ended.
struct StreamTerminalStatus {
  enum class Kind : std::uint8_t { Ok, Error, Cancelled };
  Kind kind = Kind::Ok;
  std::string message;  // Error only
  bool operator==(const StreamTerminalStatus&) const = default;
};

}  // namespace qor::protocol::context::outlets::stream

namespace qor::protocol::context::outlets::lifecycle {

enum class OutletStatus : std::uint8_t { Success, Error, Timeout, Cancelled };

namespace audit_anomaly {
// The pump's chunk count and the manifest's disagree.
struct ChunksBilledSelfMismatch {
  std::uint32_t pump_recorded = 0;
  std::uint32_t manifest_reference = 0;
  bool operator==(const ChunksBilledSelfMismatch&) const = default;
  static constexpr bool struct_variant = true;
  static constexpr std::string_view record_name = "ChunksBilledSelfMismatch";
  static constexpr auto fields() {
    return std::tuple{record::field("pump_recorded", &ChunksBilledSelfMismatch::pump_recorded),
                      record::field("manifest_reference", &ChunksBilledSelfMismatch::manifest_reference)};
  }
};
}  // namespace audit_anomaly

// An inconsistency found in a stream's billing; one kind so far. Read and
// written by variant name ({"ChunksBilledSelfMismatch": {...}}); a value of
// another kind is refused expecting a "variant identifier".
struct AuditAnomaly : std::variant<audit_anomaly::ChunksBilledSelfMismatch> {
  using variant::variant;
  using ChunksBilledSelfMismatch = audit_anomaly::ChunksBilledSelfMismatch;
};

struct OutletInvokedEvent {
  std::string request_id;  // random version-4 UUID, hyphenated lower case
  std::string outlet_id;
  did::DID invoker_did;
  OutletStatus status = OutletStatus::Success;
  std::uint64_t execution_time_ms = 0;
  std::string input_hash;                  // sha256_json of the input
  std::optional<std::string> output_hash;  // written as null when absent
  std::optional<economy::types::Amount> cost;  // left out when absent
  std::uint32_t stream_chunk_count = 0;
  std::uint32_t chunks_billed = 0;
  std::array<std::uint8_t, 32> stream_manifest_hash{};
  stream::StreamTerminalStatus stream_terminal_status;
  std::optional<AuditAnomaly> audit_anomaly;  // left out when absent
};

// Members in declared order.
nlohmann::ordered_json to_json(const OutletInvokedEvent& event);
// Compact text of to_json.
std::string to_json_string(const OutletInvokedEvent& event);

// A fresh random version-4 UUID, hyphenated, lower case.
std::string new_request_id();

// The record of a completed, successful, unstreamed invocation.
OutletInvokedEvent build_outlet_event(std::string outlet_id, did::DID invoker_did, std::uint64_t execution_time_ms,
                                      std::string input_hash, std::string output_hash,
                                      std::optional<economy::types::Amount> cost);

}  // namespace qor::protocol::context::outlets::lifecycle

template <>
struct record::EnumNames<qor::protocol::context::outlets::lifecycle::AuditAnomaly> {
  static constexpr std::string_view name = "AuditAnomaly";
  static constexpr std::array<std::string_view, 1> names{"ChunksBilledSelfMismatch"};
};
