#include "protocol/consequence/severity.h"

#include "protocol/context/debug_text.h"

namespace qor::protocol::trust::consequence {

std::string_view access_scope_name(AccessScope scope) { return record::variant_name(scope); }

std::string_view severity_label(const EnforcementSeverity& severity) {
  return record::EnumNames<EnforcementSeverity>::names[severity.index()];
}

std::string debug_text(const EnforcementSeverity& severity) {
  using context::debug_string;
  struct Render {
    std::string operator()(const severity::SuspendCapability& s) const {
      std::string out = "SuspendCapability { capabilities: [";
      for (std::size_t i = 0; i < s.capabilities.size(); ++i) {
        if (i) out += ", ";
        out += context::debug_capability(s.capabilities[i]);
      }
      return out + "] }";
    }
    std::string operator()(const severity::SuspendAccess&) const { return "SuspendAccess"; }
    std::string operator()(const severity::RevokeAccess& s) const {
      return "RevokeAccess { did: " + debug_string(s.did) + ", access: " + std::string(access_scope_name(s.access)) +
             " }";
    }
    std::string operator()(const severity::RemoveMember& s) const {
      return "RemoveMember { did: " + debug_string(s.did) +
             ", reason: " + (s.reason ? "Some(" + debug_string(*s.reason) + ")" : std::string("None")) + " }";
    }
  };
  return std::visit(Render{}, static_cast<const EnforcementSeverity::variant&>(severity));
}

}  // namespace qor::protocol::trust::consequence
