#include "protocol/outlets/policy_checks.h"

#include <algorithm>
#include <limits>

namespace qor::protocol::context::outlets::interface {

namespace {

InterfaceRefusal denied(std::uint32_t code, std::string text) {
  return InterfaceRefusal{InterfaceRefusal::Kind::PermissionDenied, code, std::move(text), {}, std::nullopt};
}

std::uint64_t secs_to_millis(std::uint64_t secs) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  return secs > MAX / 1000 ? MAX : secs * 1000;
}

InterfaceRefusal limited(std::uint32_t code, std::string scope, std::uint64_t retry_secs, std::string text) {
  return InterfaceRefusal{InterfaceRefusal::Kind::RateLimited, code, std::move(text), std::move(scope),
                          secs_to_millis(retry_secs)};
}

std::string single_quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

std::string InterfaceRefusal::message() const {
  if (kind == Kind::RateLimited) return "QOR-ECON-12090: rate limit exceeded on " + scope + ": " + text;
  return "permission denied: " + text;
}

const OutletInterface* find_interface(std::span<const OutletInterface> interfaces, std::string_view outlet_id) {
  auto it = std::find_if(interfaces.begin(), interfaces.end(),
                         [&](const OutletInterface& i) { return i.outlet_id == outlet_id; });
  return it == interfaces.end() ? nullptr : &*it;
}

OutletInterface* find_interface(std::span<OutletInterface> interfaces, std::string_view outlet_id) {
  auto it = std::find_if(interfaces.begin(), interfaces.end(),
                         [&](const OutletInterface& i) { return i.outlet_id == outlet_id; });
  return it == interfaces.end() ? nullptr : &*it;
}

CheckResult validate_outbound_caller(std::span<const OutletInterface> interfaces, const roles::ContextRoleState& roles,
                                     const did::DID& caller, std::string_view outlet_id) {
  if (!roles.member_has_capability(caller.as_str(), roles::capability::OutletInterface{})) {
    return tl::unexpected(denied(13010, "QOR-SAGA-13010: caller " + single_quoted(caller.as_str()) +
                                            " lacks outlet:interface capability for cross-context invocation"));
  }
  const OutletInterface* found = find_interface(interfaces, outlet_id);
  if (found == nullptr || !found->outbound_policy || found->outbound_policy->allowed_callers.empty()) return {};
  const auto& allowed = found->outbound_policy->allowed_callers;
  if (std::find(allowed.begin(), allowed.end(), caller) != allowed.end()) return {};
  return tl::unexpected(denied(13011, "QOR-SAGA-13011: caller " + single_quoted(caller.as_str()) +
                                          " not in outbound allowed_callers for outlet " + single_quoted(outlet_id)));
}

CheckResult consume_outbound_interface_rate_limit(std::span<OutletInterface> interfaces, const did::DID& caller,
                                                  std::string_view outlet_id, const clock::Clock& clock) {
  OutletInterface* found = find_interface(interfaces, outlet_id);
  if (found == nullptr) return {};
  if (found->rate_limit && !found->rate_limit->check_and_increment(clock)) {
    const std::uint64_t secs = found->rate_limit->retry_after_secs(clock);
    return tl::unexpected(limited(13023, "outlet_interface", secs,
                                  "QOR-SAGA-13023: per-interface rate limit exceeded for outlet " +
                                      single_quoted(outlet_id) + " (retry after " + std::to_string(secs) + "s)"));
  }
  if (found->per_caller_rate_limit && !found->per_caller_rate_limit->check_and_increment(caller, clock)) {
    const std::uint64_t secs = found->per_caller_rate_limit->retry_after_secs_for(caller, clock);
    return tl::unexpected(limited(13024, "outlet_interface_caller", secs,
                                  "QOR-SAGA-13024: per-caller rate limit exceeded for caller " +
                                      single_quoted(caller.as_str()) + " on outlet " + single_quoted(outlet_id) + " (retry after " +
                                      std::to_string(secs) + "s)"));
  }
  return {};
}

CheckResult check_inbound_policy(std::span<const OutletInterface> interfaces, std::string_view outlet_id,
                                 const std::optional<std::string>& caller_role, bool carries_ucan_proof) {
  const OutletInterface* found = find_interface(interfaces, outlet_id);
  if (found == nullptr || !found->inbound_policy) return {};
  const InboundPolicy& policy = *found->inbound_policy;
  const auto& roles = policy.allowed_source_roles;
  if (!roles.empty() && (!caller_role || std::find(roles.begin(), roles.end(), *caller_role) == roles.end())) {
    const std::string shown = caller_role ? single_quoted(*caller_role) : std::string("<none>");
    return tl::unexpected(denied(13025, "QOR-SAGA-13025: caller role " + shown +
                                            " is not in inbound allowed_source_roles for outlet " + single_quoted(outlet_id)));
  }
  if (policy.require_spending_ucan && !carries_ucan_proof) {
    return tl::unexpected(denied(13015, "QOR-SAGA-13015: inbound policy requires a spending UCAN but none was "
                                        "carried for outlet " + single_quoted(outlet_id)));
  }
  return {};
}

CheckResult consume_inbound_interface_rate_limit(std::span<OutletInterface> interfaces, std::string_view outlet_id,
                                                 const clock::Clock& clock) {
  OutletInterface* found = find_interface(interfaces, outlet_id);
  if (found == nullptr || !found->inbound_policy) return {};
  const std::uint32_t per_minute = found->inbound_policy->max_calls_per_minute;
  if (per_minute > MAX_INBOUND_CALLS_PER_MINUTE) {
    return tl::unexpected(denied(
        13027, "QOR-SAGA-13027: interface inbound rate " + std::to_string(per_minute) + "/min for outlet " +
                   single_quoted(outlet_id) + " exceeds the cache-eviction-safe ceiling (" +
                   std::to_string(MAX_INBOUND_CALLS_PER_MINUTE) +
                   "/min): its dedup-TTL-window volume would approach the nonce-dedup capacity and erode the "
                   "replay bound"));
  }
  if (!found->inbound_rate_limit) found->inbound_rate_limit = RateLimit::make(per_minute, INBOUND_WINDOW, clock);
  if (found->inbound_rate_limit->check_and_increment(clock)) return {};
  const std::uint64_t secs = found->inbound_rate_limit->retry_after_secs(clock);
  return tl::unexpected(limited(13026, "outlet_interface_inbound", secs,
                                "QOR-SAGA-13026: per-interface INBOUND rate limit exceeded at Prepare-B for "
                                "outlet " + single_quoted(outlet_id) + " (retry after " + std::to_string(secs) + "s)"));
}

}  // namespace qor::protocol::context::outlets::interface
