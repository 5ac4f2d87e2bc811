#pragma once
// The two policies an outlet interface carries: the outbound one set by the
// exposing context, the inbound one set by the accepting context. Plain
// values, never validated: lists keep their order and repeats, and any u32
// is taken. Which fields are enforced, and where, is told in policy_checks.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "did/did.h"
#include "did/did_codec.h"
#include "protocol/outlets/schema/outlet_kind.h"
#include "record/record.h"

namespace qor::protocol::context::outlets::interface {

inline constexpr std::uint32_t DEFAULT_POLICY_MAX_BYTES = 65'536;
inline constexpr std::uint32_t QUERY_CALLS_PER_MINUTE = 600;
inline constexpr std::uint32_t ACTION_CALLS_PER_MINUTE = 60;

struct InboundPolicy {
  std::vector<std::string> allowed_source_roles;  // empty: every caller, with or without a role
  std::uint32_t max_calls_per_minute = 0;
  std::uint32_t max_response_bytes = 0;
  bool require_spending_ucan = false;

  // 600 calls for a Query outlet, 60 for an Action outlet or no kind.
  static InboundPolicy defaults(std::optional<OutletKind> kind);

  bool operator==(const InboundPolicy&) const = default;

  static constexpr std::string_view record_name = "InboundPolicy";
  static constexpr auto fields() {
    return std::tuple{
        record::field("allowed_source_roles", &InboundPolicy::allowed_source_roles),
        record::field("max_calls_per_minute", &InboundPolicy::max_calls_per_minute),
        record::field("max_response_bytes", &InboundPolicy::max_response_bytes),
        record::field("require_spending_ucan", &InboundPolicy::require_spending_ucan),
    };
  }
};

struct OutboundPolicy {
  std::vector<did::DID> allowed_callers;  // empty: every holder of "outlet:interface"
  std::uint32_t max_calls_per_minute = 0;
  std::uint32_t max_payload_bytes = 0;
  bool require_provenance = false;

  // 600 calls for a Query outlet, 60 for an Action outlet.
  static OutboundPolicy defaults(OutletKind kind);

  bool operator==(const OutboundPolicy&) const = default;

  static constexpr std::string_view record_name = "OutboundPolicy";
  static constexpr auto fields() {
    return std::tuple{
        record::field("allowed_callers", &OutboundPolicy::allowed_callers),
        record::field("max_calls_per_minute", &OutboundPolicy::max_calls_per_minute),
        record::field("max_payload_bytes", &OutboundPolicy::max_payload_bytes),
        record::field("require_provenance", &OutboundPolicy::require_provenance),
    };
  }
};

inline InboundPolicy InboundPolicy::defaults(std::optional<OutletKind> kind) {
  const bool query = kind == OutletKind::Query;
  return InboundPolicy{{}, query ? QUERY_CALLS_PER_MINUTE : ACTION_CALLS_PER_MINUTE, DEFAULT_POLICY_MAX_BYTES, false};
}

inline OutboundPolicy OutboundPolicy::defaults(OutletKind kind) {
  const bool query = kind == OutletKind::Query;
  return OutboundPolicy{{}, query ? QUERY_CALLS_PER_MINUTE : ACTION_CALLS_PER_MINUTE, DEFAULT_POLICY_MAX_BYTES, true};
}

}  // namespace qor::protocol::context::outlets::interface
