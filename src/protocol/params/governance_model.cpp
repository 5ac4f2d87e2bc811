#include "protocol/params/governance_model.h"

#include "protocol/params/debug_format.h"

namespace qor::protocol::context::params {

std::string_view case_name(const GovernanceModel& model) { return record::variant_name(model); }

namespace {

std::string debug_dids(const std::vector<did::DID>& dids) {
  return debug_list(dids, [](const did::DID& d) { return did::debug_text(d); });
}

struct DebugText {
  std::string operator()(const governance::SingleAdmin&) const { return "SingleAdmin"; }
  std::string operator()(const governance::Threshold& t) const {
    return "Threshold { threshold: " + std::to_string(t.threshold) + ", signers: " + debug_dids(t.signers) + " }";
  }
  std::string operator()(const governance::Majority& m) const {
    return "Majority { eligible_voters: " + debug_dids(m.eligible_voters) + " }";
  }
  std::string operator()(const governance::Unanimity& u) const {
    return "Unanimity { eligible_voters: " + debug_dids(u.eligible_voters) + " }";
  }
};

}  // namespace

std::string debug_text(const GovernanceModel& model) {
  const GovernanceModel::variant& base = model;
  return std::visit(DebugText{}, base);
}

}  // namespace qor::protocol::context::params
