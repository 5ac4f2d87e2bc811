#pragma once
// The checks a cross-context outlet invocation makes against a context's
// outlet interfaces. Each looks at the first interface in the list whose
// outlet id equals the invoked one, byte for byte; with no such interface,
// or none of the policy or limit it reads, it passes.
//
// Calling side:   validate_outbound_caller, then
//                 consume_outbound_interface_rate_limit (interface-wide
//                 limit, then the per-caller one; a unit taken by the first
//                 is not given back when the second refuses).
// Outlet's side:  check_inbound_policy among the prepare checks, then
//                 consume_inbound_interface_rate_limit once they all passed.
// The counting steps change the limits inside the stored interface, and an
// inbound limit made on first use stays there even when the call is refused.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "clock/clock.h"
#include "did/did.h"
#include "protocol/outlets/interface.h"
#include "protocol/roles/state.h"

namespace qor::protocol::context::outlets::interface {

// Inbound limits above this many calls a minute are refused at call time:
// their volume would outgrow the replay protection's nonce memory.
inline constexpr std::uint32_t MAX_INBOUND_CALLS_PER_MINUTE = 500;
inline constexpr TimeSpan INBOUND_WINDOW{60, 0};

// Why a call through an interface is refused, with its stable code. The
// saga handlers carry it on as a context error of the same kind.
struct InterfaceRefusal {
  enum class Kind : std::uint8_t { PermissionDenied, RateLimited };
  Kind kind = Kind::PermissionDenied;
  std::uint32_t code = 0;
  std::string text;                           // "QOR-SAGA-{code}: ..."
  std::string scope;                          // rate limited only
  std::optional<std::uint64_t> retry_after_ms;  // rate limited only

  // "permission denied: {text}" or
  // "QOR-ECON-12090: rate limit exceeded on {scope}: {text}".
  std::string message() const;
  bool operator==(const InterfaceRefusal&) const = default;
};

using CheckResult = tl::expected<void, InterfaceRefusal>;

const OutletInterface* find_interface(std::span<const OutletInterface> interfaces, std::string_view outlet_id);
OutletInterface* find_interface(std::span<OutletInterface> interfaces, std::string_view outlet_id);

// The caller must hold "outlet:interface" here (13010); a non-empty
// allowed_callers of the interface's outbound policy must list its DID (13011).
CheckResult validate_outbound_caller(std::span<const OutletInterface> interfaces, const roles::ContextRoleState& roles,
                                     const did::DID& caller, std::string_view outlet_id);

// Counts the call against the interface's rate_limit (13023) and then its
// per_caller_rate_limit (13024).
CheckResult consume_outbound_interface_rate_limit(std::span<OutletInterface> interfaces, const did::DID& caller,
                                                  std::string_view outlet_id, const clock::Clock& clock);

// The inbound policy's role list (13025, the caller's role as its calling
// context names it, none when it holds no role there), then its spending
// token requirement (13015).
CheckResult check_inbound_policy(std::span<const OutletInterface> interfaces, std::string_view outlet_id,
                                 const std::optional<std::string>& caller_role, bool carries_ucan_proof);

// Refuses an inbound policy above MAX_INBOUND_CALLS_PER_MINUTE (13027), makes
// the inbound limit from the policy on first use and counts the call (13026).
CheckResult consume_inbound_interface_rate_limit(std::span<OutletInterface> interfaces, std::string_view outlet_id,
                                                 const clock::Clock& clock);

}  // namespace qor::protocol::context::outlets::interface
