#include "protocol/consequence/rules_json.h"

#include "jcs/jcs.h"

namespace qor::protocol::trust::consequence {

tl::expected<std::vector<ConsequenceRule>, std::string> rules_from_json(std::string_view text) {
  auto rules = record::from_json<std::vector<ConsequenceRule>>(text);
  if (!rules) return tl::unexpected(rules.error().message);
  return std::move(*rules);
}

std::string rules_to_json(const std::vector<ConsequenceRule>& rules) { return record::to_json_string(rules).value(); }

util::Bytes rules_to_canonical_json(const std::vector<ConsequenceRule>& rules) {
  // Only non-finite numbers can fail canonicalisation, and rules hold none.
  return jcs::to_vec(record::to_json_value(rules).value()).value();
}

}  // namespace qor::protocol::trust::consequence
