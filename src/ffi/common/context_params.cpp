#include "ffi/common/context_params.h"

#include <algorithm>

#include "ffi/common/validate.h"
#include "protocol/context_params/template_validation.h"
#include "protocol/context_params/templates.h"
#include "protocol/roles/ceiling.h"
#include "record/record.h"

namespace qor::ffi::common {
namespace {

namespace params = protocol::context::params;
namespace roles = protocol::context::roles;
namespace templates = protocol::context::templates;
using params::ContextParams;
using params::GovernanceModel;

std::string capability_error(const std::string& text, std::string_view where) {
  return "invalid capability " + validate::quoted(text) + " in " + std::string(where) +
         " (fails parser) (use \"outlet:call:*\" for actions, \"outlet:query:*\" for reads)";
}

std::vector<did::DID> dids_of(const std::vector<std::string>& texts) {
  std::vector<did::DID> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

tl::expected<GovernanceModel, std::string> governance_of(const CommonContextParams& in) {
  const std::string& g = in.governance;
  if (g.empty() || g == "single_admin") return GovernanceModel{params::governance::SingleAdmin{}};
  if (g == "threshold" || g == "multisig") {
    if (!in.signers || in.signers->empty()) {
      return tl::unexpected("governance " + validate::quoted(g) + " needs at least one signer");
    }
    std::uint32_t threshold = in.threshold.value_or(1);
    if (threshold == 0 || threshold > in.signers->size()) {
      return tl::unexpected("governance " + validate::quoted(g) + ": threshold " + std::to_string(threshold) +
                            " must be between 1 and the number of signers (" + std::to_string(in.signers->size()) +
                            ")");
    }
    return GovernanceModel{params::governance::Threshold{threshold, dids_of(*in.signers)}};
  }
  if (g == "majority" || g == "token_voting" || g == "unanimity") {
    if (!in.eligible_voters || in.eligible_voters->empty()) {
      return tl::unexpected("governance " + validate::quoted(g) + " needs at least one eligible voter");
    }
    if (g == "unanimity") return GovernanceModel{params::governance::Unanimity{dids_of(*in.eligible_voters)}};
    return GovernanceModel{params::governance::Majority{dids_of(*in.eligible_voters)}};
  }
  return tl::unexpected("unsupported governance model: " + validate::quoted(g) +
                        " — expected \"single_admin\", \"threshold\", \"majority\", or \"unanimity\"");
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

std::optional<params::TemplateId> template_from_text(std::string_view text) {
  using T = params::TemplateId;
  if (text == "OutletInterfaceTemplate") return T::OutletInterfaceTemplate;
  if (text == "PaidService") return T::PaidService;
  if (text == "PaidBroadcast") return T::PaidBroadcast;
  if (text == "HandleRegistry" || text == "DiscoveryContext") return T::HandleRegistry;
  return params::template_id_from_name(text);
}

tl::expected<ContextParams, std::string> build_context_params(const CommonContextParams& in) {
  ContextParams out;
  out.mode = (in.mode == "broadcast" || in.mode == "Broadcast") ? params::ContextMode::Broadcast
                                                                : params::ContextMode::Encrypted;
  for (const auto& c : in.ceiling) {
    auto cap = roles::Capability::parse(c);
    if (!cap) return tl::unexpected(capability_error(c, "ceiling"));
    out.ceiling.push_back(std::move(*cap));
  }
  out.ceiling_policy = in.ceiling_policy == "governed" ? params::CeilingPolicy::Governed : params::CeilingPolicy::Immutable;
  out.promotion_policy =
      in.promotion_policy == "promotable" ? params::PromotionPolicy::Promotable : params::PromotionPolicy::NoPromotion;
  out.memory_scope = in.memory_scope == "full"      ? params::MemoryScope::Full
                     : in.memory_scope == "summary" ? params::MemoryScope::Summary
                                                    : params::MemoryScope::Ephemeral;
  auto governance = governance_of(in);
  if (!governance) return tl::unexpected(governance.error());
  out.governance = std::move(*governance);

  if (present(in.economic_policy)) {
    auto p = record::from_json<params::EconomicPolicy>(*in.economic_policy);
    if (!p) return tl::unexpected("invalid economic_policy JSON: " + p.error().message);
    out.economic_policy = std::move(*p);
  }
  if (present(in.consequence_rules)) {
    auto r = record::from_json<std::vector<params::ConsequenceRule>>(*in.consequence_rules);
    if (!r) return tl::unexpected("invalid consequence_rules JSON: " + r.error().message);
    out.consequence_rules = std::move(*r);
  }
  if (present(in.consequence_config)) {
    auto c = record::from_json<params::ConsequenceConfig>(*in.consequence_config);
    if (!c) return tl::unexpected("invalid consequence_config JSON: " + c.error().message);
    out.consequence_config = *c;
  }
  for (const auto& rule : out.consequence_rules) {
    if (auto ok = rule.validate_against_config(out.consequence_config); !ok) {
      return tl::unexpected("consequence rule validation failed: " + ok.error().to_string());
    }
  }

  std::optional<params::TemplateId> tmpl;
  if (in.template_id) tmpl = template_from_text(*in.template_id);
  out.template_id = tmpl;

  for (const auto& [name, caps] : in.roles) {
    params::RoleDefinition role{name, {}};
    for (const auto& c : caps) {
      auto cap = roles::Capability::parse(c);
      if (!cap) return tl::unexpected(capability_error(c, "role"));
      role.capabilities.insert(std::move(*cap));
    }
    out.roles.push_back(std::move(role));
  }
  for (const auto& name : in.outlets) {
    params::OutletRegistration reg;
    reg.outlet_id = name;
    reg.name = name;
    reg.schema.input_schema = nlohmann::json::object();
    reg.schema.output_schema = nlohmann::json::object();
    reg.operator_did = "did:key:placeholder";
    out.outlets.push_back(std::move(reg));
  }
  // No ceiling given: the default one. An empty ceiling would leave the
  // context with no right at all, not even to write.
  if (out.ceiling.empty() && !present(in.template_id)) {
    const auto d = roles::default_ceiling();
    out.ceiling.assign(d.capabilities.begin(), d.capabilities.end());
  }
  out.ttl = in.ttl;
  out.max_chain_depth = in.max_chain_depth;
  out.max_nesting_depth = in.max_nesting_depth;
  out.session_cap = in.session_cap;
  out.min_protocol_version = in.min_protocol_version;

  if (tmpl) {
    // What the description cannot say comes from the template itself.
    auto defaults = templates::template_params(*tmpl);
    if (out.ceiling.empty()) out.ceiling = defaults.ceiling;
    out.metadata_visibility = defaults.metadata_visibility;
    out.projection_policy = defaults.projection_policy;
    out.discoverable = defaults.discoverable;
    if (auto ok = templates::validate_against_template(out); !ok) return tl::unexpected(ok.error().message());
  }
  return out;
}

}  // namespace qor::ffi::common
