#pragma once
// The records a context keeps in its security-critical tables, typed so the
// snapshot reads and checks them instead of carrying opaque values:
//   saga_pending            saga id -> SagaPreparedStateSnapshot (target side)
//   xctx_committed_outputs  saga id -> CommittedOutletInvocation (target side)
//   caveat_counters         token content id -> CaveatCounters
// Each is written with the settings of the enclosing snapshot (named map or
// positional array) and read from either form.
#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "bytes/bytes.h"
#include "protocol/codec/field_codecs.h"
#include "protocol/outlets/receipt.h"
#include "record/record.h"

namespace qor::runtime::context::state {

// Usage of one capability token's counted invocation caveats: calls made,
// amount charged (smallest units) and the times of the calls still inside the
// rate window, oldest first. A new record is all zero.
struct CaveatCounters {
  std::uint64_t max_calls_used = 0;
  std::uint64_t amount_cumulative_used = 0;
  std::vector<std::uint64_t> rate_window_timestamps;
  bool operator==(const CaveatCounters&) const = default;

  static constexpr std::string_view record_name = "CaveatCounters";
  static constexpr auto fields() {
    using C = CaveatCounters;
    return std::tuple{record::field("max_calls_used", &C::max_calls_used),
                      record::field("amount_cumulative_used", &C::amount_cumulative_used),
                      record::field("rate_window_timestamps", &C::rate_window_timestamps)};
  }
};

// What the target of a cross-context outlet invocation checked and recorded
// when it accepted the prepare phase. Ids and nonce are arrays of integers.
struct CrossContextOutletInvocationSnapshot {
  std::array<std::uint8_t, 32> caller_context_id{};
  std::array<std::uint8_t, 32> target_context_id{};
  std::string caller_did;
  std::string outlet_registration_id;
  std::string ucan_proof_id;  // empty when the invocation carries no proof
  std::uint64_t recorded_timestamp_ms = 0;
  std::array<std::uint8_t, 16> recorded_nonce{};
  std::uint8_t recorded_chain_depth = 0;
  bool operator==(const CrossContextOutletInvocationSnapshot&) const = default;

  static constexpr std::string_view record_name = "CrossContextOutletInvocationSnapshot";
  static constexpr auto fields() {
    using S = CrossContextOutletInvocationSnapshot;
    return std::tuple{record::field("caller_context_id", &S::caller_context_id),
                      record::field("target_context_id", &S::target_context_id),
                      record::field("caller_did", &S::caller_did),
                      record::field("outlet_registration_id", &S::outlet_registration_id),
                      record::field("ucan_proof_id", &S::ucan_proof_id),
                      record::field("recorded_timestamp_ms", &S::recorded_timestamp_ms),
                      record::field("recorded_nonce", &S::recorded_nonce),
                      record::field("recorded_chain_depth", &S::recorded_chain_depth)};
  }
};


// The staged state of one saga on its target, by kind; one kind so far.
// Written {"CrossContextOutletInvocation": record}.
struct SagaPreparedStateSnapshot : std::variant<CrossContextOutletInvocationSnapshot> {
  using variant::variant;
};

// A settled invocation on its target: the signed receipt, the output (at most
// 524,288 bytes when read) and the id of its event ("OutletInvoked:{saga id}"),
// so a repeated commit is answered with the same result.
struct CommittedOutletInvocation {
  protocol::context::outlets::cross_context_saga::CrossContextOutletReceipt receipt;
  util::Bytes output_bytes;
  std::string outlet_invoked_event_id;
  bool operator==(const CommittedOutletInvocation&) const = default;

  static constexpr std::string_view record_name = "CommittedOutletInvocation";
  static constexpr auto fields() {
    using C = CommittedOutletInvocation;
    return std::tuple{record::field("receipt", &C::receipt),
                      record::field("output_bytes", &C::output_bytes, protocol::field_codecs::bounded_bytes_codec{}),
                      record::field("outlet_invoked_event_id", &C::outlet_invoked_event_id)};
  }
};

}  // namespace qor::runtime::context::state

template <>
struct record::EnumNames<qor::runtime::context::state::SagaPreparedStateSnapshot> {
  static constexpr std::string_view name = "SagaPreparedStateSnapshot";
  static constexpr std::array<std::string_view, 1> names{"CrossContextOutletInvocation"};
};
