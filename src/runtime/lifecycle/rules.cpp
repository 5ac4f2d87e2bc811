#include "runtime/lifecycle/rules.h"

#include <algorithm>
#include <limits>

#include "common/log.h"

namespace qor::runtime::lifecycle {

using protocol::context::ContextError;

tl::expected<void, ContextError> check_protocol_version(const protocol::context::params::ContextParams& params) {
  if (!params.min_protocol_version) return {};
  auto [major, minor] = *params.min_protocol_version;
  if (major == SUPPORTED_MAJOR && minor <= SUPPORTED_MINOR) return {};
  return tl::unexpected(ContextError::version_incompatible(major, minor, SUPPORTED_MAJOR, SUPPORTED_MINOR));
}

tl::expected<context::state::RoutingPseudonym, ContextError> require_pseudonym(
    const std::optional<context::state::RoutingPseudonym>& pseudonym, std::string_view road) {
  if (!pseudonym)
    return tl::unexpected(ContextError::creation(std::string(road) +
                                                 " requires the local member's pseudonym for an encrypted context; "
                                                 "none was given, and no all-zero value is put in its place"));
  if (std::all_of(pseudonym->begin(), pseudonym->end(), [](std::uint8_t b) { return b == 0; }))
    return tl::unexpected(ContextError::creation(std::string(road) + " refuses an all-zero local pseudonym"));
  return *pseudonym;
}

tl::expected<void, std::string> validate_consequence_rules(
    const protocol::context::params::ContextParams& params,
    const std::vector<protocol::trust::consequence::ConsequenceRule>& rules) {
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (auto v = rules[i].validate_against_config(params.consequence_config); !v)
      return tl::unexpected("consequence_rules[" + std::to_string(i) + "] invalid: " + v.error().message);
  return {};
}

void sanitize_cooldown_until(std::unordered_map<std::uint64_t, std::uint64_t>& cooldowns, std::size_t rule_count,
                             std::uint64_t now, std::string_view source) {
  constexpr std::string_view target = "qor_runtime::context::lifecycle_logic";
  const std::uint64_t horizon =
      now > std::numeric_limits<std::uint64_t>::max() - MAX_COOLDOWN_SECS ? std::numeric_limits<std::uint64_t>::max()
                                                                          : now + MAX_COOLDOWN_SECS;
  for (auto it = cooldowns.begin(); it != cooldowns.end();) {
    if (it->first >= rule_count) {
      log::warn(target, "dropping cooldown_until entry: rule_index out of bounds",
                {{"source", source}, {"rule_index", it->first}, {"rule_count", rule_count}});
      it = cooldowns.erase(it);
      continue;
    }
    if (it->second > horizon) {
      log::warn(target, "clamping cooldown_until entry to MAX_COOLDOWN_SECS horizon",
                {{"source", source}, {"rule_index", it->first}, {"original_ts", it->second}, {"clamped_ts", horizon}});
      it->second = horizon;
    }
    ++it;
  }
}

}  // namespace qor::runtime::lifecycle
