#include "protocol/consequence/rules_json.h"

#include "jcs/jcs.h"

namespace qor::protocol::trust::consequence {

tl::expected<std::vector<ConsequenceRule>, std::string> rules_from_json(std::string_view text) {
  auto rules = record::from_json<std::vector<ConsequenceRule>>(text);
  if (!rules) return tl::unexpected(rules.error().message);
  return std::move(*rules);
}

tl::expected<std::string, std::string> rules_to_json(const std::vector<ConsequenceRule>& rules) {
  auto text = record::to_json_string(rules);
  if (!text) return tl::unexpected(text.error().message);
  return std::move(*text);
}

tl::expected<util::Bytes, std::string> rules_to_canonical_json(const std::vector<ConsequenceRule>& rules) {
  auto value = record::to_json_value(rules);
  if (!value) return tl::unexpected(value.error().message);
  auto bytes = jcs::to_vec(*value);
  if (!bytes) return tl::unexpected(bytes.error());
  return std::move(*bytes);
}

}  // namespace qor::protocol::trust::consequence
