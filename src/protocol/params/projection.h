#pragma once
// The projection rule of a broadcast context: one default rule and per-DID
// overrides, in order. Carried, compared and encoded here, never evaluated.
//
// Overrides may repeat a DID and their DID texts are taken unchanged; two
// policies with the same overrides in another order are different.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "did/did.h"
#include "did/did_codec.h"
#include "protocol/params/enum_text.h"
#include "record/record.h"

namespace qor::protocol::context::params {

enum class ProjectionRule : std::uint8_t { Public = 0, Gated = 1, AuthorChoice = 2 };

std::string_view to_name(ProjectionRule rule);
std::optional<ProjectionRule> projection_rule_from_name(std::string_view name);
std::string debug_text(ProjectionRule rule);

struct ProjectionOverride {
  did::DID did;
  ProjectionRule rule = ProjectionRule::Public;

  bool operator==(const ProjectionOverride&) const = default;

  static constexpr std::string_view record_name = "ProjectionOverride";
  static constexpr auto fields() {
    return std::tuple{record::field("did", &ProjectionOverride::did), record::field("rule", &ProjectionOverride::rule)};
  }
};

struct ProjectionPolicy {
  ProjectionRule default_rule = ProjectionRule::Public;
  std::vector<ProjectionOverride> overrides;

  bool operator==(const ProjectionPolicy&) const = default;

  static constexpr std::string_view record_name = "ProjectionPolicy";
  static constexpr auto fields() {
    return std::tuple{record::field("default_rule", &ProjectionPolicy::default_rule),
                      record::field("overrides", &ProjectionPolicy::overrides)};
  }
};

// ProjectionOverride { did: DID("..."), rule: Gated }
std::string debug_text(const ProjectionOverride& o);
// ProjectionPolicy { default_rule: Public, overrides: [] }
std::string debug_text(const ProjectionPolicy& p);
// None, or Some(ProjectionPolicy { ... })
std::string debug_text(const std::optional<ProjectionPolicy>& p);

}  // namespace qor::protocol::context::params

template <>
struct record::EnumNames<qor::protocol::context::params::ProjectionRule> {
  using E = qor::protocol::context::params::ProjectionRule;
  static constexpr std::string_view name = "ProjectionRule";
  static constexpr std::array<std::pair<std::string_view, E>, 3> variants{
      {{"Public", E::Public}, {"Gated", E::Gated}, {"AuthorChoice", E::AuthorChoice}}};
  static constexpr bool json_other_kind_is_syntax_error = true;
};
