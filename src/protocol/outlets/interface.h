#pragma once
// Outlet interfaces: the record by which a source context exposes one of its
// registered outlets to a target context, with three call limits carrying
// their live counters and the policies each side sets; the operations that
// expose, accept and revoke one; and the payload announcing a revocation.
//
//   auto rec = expose_outlet(src, "weather", dst, src_roles, admin, registry, {}, {});
//   accept_outlet_interface(dst, *rec, dst_roles, dst_admin, {});
//   auto text  = record::to_json_string(*rec);            // as Python sees it
//   auto again = record::from_json<OutletInterface>(text);
//   auto bytes = record::to_msgpack(*rec, {record::Form::Positional});
//
// Every encoding writes all ten fields, an absent one as nil / null. Reading
// takes a map (keys by name, as str or bin, or by position 0 to 9) or an
// array of exactly ten; source_context, target_context, outlet_id and both
// approvals are required, the optional fields read as absent when missing.
// Errors read "struct OutletInterface" / "struct OutletInterface with 10
// elements" as their expectation.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "protocol/outlets/error.h"
#include "protocol/outlets/schema/outlet_kind.h"
#include "protocol/outlets/per_caller_rate_limit.h"
#include "protocol/outlets/policies.h"
#include "protocol/outlets/rate_limit.h"
#include "protocol/outlets/registry.h"
#include "protocol/roles/state.h"
#include "record/record.h"

namespace qor::protocol::context::outlets::interface {

inline constexpr std::uint64_t QUERY_CALLS_PER_CALLER = 100;
inline constexpr std::uint64_t ACTION_CALLS_PER_CALLER = 10;
inline constexpr TimeSpan PER_CALLER_WINDOW{60, 0};

// A plain value: copies are deep (limits with their counters, the callers'
// table and both policies' lists). It has no identifier; within a context's
// list it is found by outlet id, or by source, target and outlet id. Context
// ids are compared as exact bytes, never normalised.
struct OutletInterface {
  std::string source_context;
  std::string target_context;
  std::string outlet_id;
  std::optional<RateLimit> rate_limit;
  std::optional<RateLimit> inbound_rate_limit;  // made from the inbound policy on first use
  std::optional<PerCallerRateLimit> per_caller_rate_limit;
  bool approved_by_source = false;
  bool approved_by_target = false;
  std::optional<OutboundPolicy> outbound_policy;
  std::optional<InboundPolicy> inbound_policy;

  // Both contexts approved.
  bool fully_approved() const { return approved_by_source && approved_by_target; }

  bool operator==(const OutletInterface&) const = default;

  static constexpr std::string_view record_name = "OutletInterface";
  static constexpr auto fields() {
    using I = OutletInterface;
    return std::tuple{
        record::field("source_context", &I::source_context),
        record::field("target_context", &I::target_context),
        record::field("outlet_id", &I::outlet_id),
        record::field("rate_limit", &I::rate_limit),
        record::field("inbound_rate_limit", &I::inbound_rate_limit),
        record::field("per_caller_rate_limit", &I::per_caller_rate_limit),
        record::field("approved_by_source", &I::approved_by_source),
        record::field("approved_by_target", &I::approved_by_target),
        record::field("outbound_policy", &I::outbound_policy),
        record::field("inbound_policy", &I::inbound_policy),
    };
  }
};

// The announcement that an interface is revoked. Written as JSON only.
struct InterfaceRevoked {
  std::array<std::uint8_t, 32> interface_id{};  // chosen by the caller, never derived here
  std::string revoking_context;
  std::uint64_t revoked_at = 0;

  bool operator==(const InterfaceRevoked&) const = default;

  static constexpr std::string_view record_name = "InterfaceRevoked";
  static constexpr auto fields() {
    return std::tuple{
        record::field("interface_id", &InterfaceRevoked::interface_id),
        record::field("revoking_context", &InterfaceRevoked::revoking_context),
        record::field("revoked_at", &InterfaceRevoked::revoked_at),
    };
  }
};

// The per-caller limit an exposure starts with: 100 calls per caller per
// 60 s for a Query outlet, 10 for an Action outlet, burst 5 within 1 s.
PerCallerRateLimit default_per_caller_rate_limit(OutletKind kind);

// The source side creates the record for one of its registered outlets,
// through a member holding RoleAssign. The limit and policy passed in are
// taken over unchanged; without a policy the kind's default is used. The
// target context is not examined.
//   "admin capability required for outlet interface: {member}"
//   "outlet not found: \"{outlet_id}\""
tl::expected<OutletInterface, OutletError> expose_outlet(std::string_view source_context, std::string_view outlet_id,
                                                         std::string_view target_context,
                                                         const roles::ContextRoleState& roles,
                                                         std::string_view member_did,
                                                         const registry::OutletRegistry& registry,
                                                         std::optional<RateLimit> rate_limit,
                                                         std::optional<OutboundPolicy> outbound_policy);

// The target side approves the record and sets its inbound policy (the one
// passed, else the default for `kind`, else 60 calls a minute), replacing
// any earlier one. On failure the record is unchanged.
//   "admin capability required for outlet interface: {member}"
//   "context mismatch in outlet interface: expected {target}, got {accepting}"
tl::expected<void, OutletError> accept_outlet_interface_with_kind(std::string_view accepting_context,
                                                                  OutletInterface& interface,
                                                                  const roles::ContextRoleState& roles,
                                                                  std::string_view member_did,
                                                                  std::optional<InboundPolicy> inbound_policy,
                                                                  std::optional<OutletKind> kind);
tl::expected<void, OutletError> accept_outlet_interface(std::string_view accepting_context, OutletInterface& interface,
                                                        const roles::ContextRoleState& roles,
                                                        std::string_view member_did,
                                                        std::optional<InboundPolicy> inbound_policy);

// Builds the announcement; checks nothing and changes no record.
InterfaceRevoked revoke_outlet_interface(const std::array<std::uint8_t, 32>& interface_id,
                                         std::string_view revoking_context, std::uint64_t revoked_at);

// RFC 8785 canonical JSON of the record.
tl::expected<util::Bytes, std::string> to_canonical_json(const OutletInterface& interface);
// {"interface_id":[...32 integers],"revoking_context":"...","revoked_at":n}
std::string to_json_string(const InterfaceRevoked& revoked);

// One record read alone: JSON text with nothing but white space after it
// (as handed in by Python), or a MessagePack value in either form.
record::Result<OutletInterface> interface_from_json(std::string_view text);
record::Result<OutletInterface> interface_from_msgpack(util::ByteView bytes);

}  // namespace qor::protocol::context::outlets::interface
