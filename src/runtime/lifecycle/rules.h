#pragma once
// Checks shared by creation, joining and restore: each refuses with the
// error its road returns and changes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/context/context_error.h"
#include "protocol/context_params/context_params.h"
#include "runtime/context/state/routing.h"

namespace qor::runtime::lifecycle {

inline constexpr std::uint8_t SUPPORTED_MAJOR = 1;
inline constexpr std::uint8_t SUPPORTED_MINOR = 0;
// How far ahead a consequence-rule cooldown may end.
inline constexpr std::uint64_t MAX_COOLDOWN_SECS = 2'592'000;

// Only contexts that require at most 1.0 are spoken here.
tl::expected<void, protocol::context::ContextError> check_protocol_version(
    const protocol::context::params::ContextParams& params);

// An encrypted context routes by the local member's pseudonym: one must be
// given, and it is never all zeros (a zero pseudonym would be shared by every
// member that lacked one). `road` names the caller in the refusal.
tl::expected<context::state::RoutingPseudonym, protocol::context::ContextError> require_pseudonym(
    const std::optional<context::state::RoutingPseudonym>& pseudonym, std::string_view road);

// Every consequence rule against the parameters' configuration; the first
// failure as "consequence_rules[{i}] invalid: {reason}".
tl::expected<void, std::string> validate_consequence_rules(const protocol::context::params::ContextParams& params,
                                                           const std::vector<protocol::trust::consequence::ConsequenceRule>& rules);

// Drops cooldowns of rules that do not exist and clamps those ending beyond
// now + 30 days, with a warning for each (`source` names the road).
void sanitize_cooldown_until(std::unordered_map<std::uint64_t, std::uint64_t>& cooldowns, std::size_t rule_count,
                             std::uint64_t now, std::string_view source);

}  // namespace qor::runtime::lifecycle
