#include "protocol/params/projection.h"

#include "protocol/params/debug_format.h"

namespace qor::protocol::context::params {

std::string_view to_name(ProjectionRule rule) { return enum_text(rule); }

std::optional<ProjectionRule> projection_rule_from_name(std::string_view name) {
  return enum_from_text<ProjectionRule>(name);
}

std::string debug_text(ProjectionRule rule) { return std::string(to_name(rule)); }

std::string debug_text(const ProjectionOverride& o) {
  return "ProjectionOverride { did: " + did::debug_text(o.did) + ", rule: " + debug_text(o.rule) + " }";
}

std::string debug_text(const ProjectionPolicy& p) {
  return "ProjectionPolicy { default_rule: " + debug_text(p.default_rule) + ", overrides: " +
         debug_list(p.overrides, [](const ProjectionOverride& o) { return debug_text(o); }) + " }";
}

std::string debug_text(const std::optional<ProjectionPolicy>& p) {
  return debug_optional(p, [](const ProjectionPolicy& v) { return debug_text(v); });
}

}  // namespace qor::protocol::context::params
