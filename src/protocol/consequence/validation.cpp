#include "protocol/consequence/validation.h"

#include <unicode/utf8.h>

#include "protocol/context/debug_text.h"

namespace qor::protocol::trust::consequence {

namespace {

tl::unexpected<ConsequenceValidationError> refuse(std::string message) {
  return tl::unexpected(ConsequenceValidationError{std::move(message)});
}

bool forbidden(UChar32 c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'';
}

ValidationResult check_capability_text(const Capability& cap, std::size_t index) {
  namespace caps = context::roles::capability;
  const std::string at = "SuspendCapability[" + std::to_string(index) + "] ";
  if (const auto* c = std::get_if<caps::Custom>(&cap)) {
    if (c->value.empty()) return refuse(at + "Custom capability has empty name");
    return validate_consequence_string(c->value, at + "Custom", MAX_CAPABILITY_TEXT_BYTES);
  }
  if (const auto* q = std::get_if<caps::OutletQuery>(&cap)) {
    if (q->value.empty()) return refuse(at + "OutletQuery has empty outlet_id");
    return validate_consequence_string(q->value, at + "OutletQuery", MAX_CAPABILITY_TEXT_BYTES);
  }
  if (const auto* k = std::get_if<caps::OutletCall>(&cap)) {
    if (k->value.empty()) return refuse(at + "OutletCall has empty outlet_id");
    return validate_consequence_string(k->value, at + "OutletCall", MAX_CAPABILITY_TEXT_BYTES);
  }
  return {};
}

ValidationResult check_severity(const EnforcementSeverity& severity) {
  if (const auto* s = std::get_if<severity::SuspendCapability>(&severity)) {
    const auto& list = s->capabilities;
    if (list.empty()) return refuse("SuspendCapability must list at least one capability");
    if (list.size() > MAX_SUSPENDED_CAPABILITIES)
      return refuse("SuspendCapability has " + std::to_string(list.size()) + " capabilities, max is " +
                    std::to_string(MAX_SUSPENDED_CAPABILITIES));
    for (std::size_t i = 0; i < list.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j)
        if (list[j] == list[i])
          return refuse("SuspendCapability contains duplicate capability " + context::debug_capability(list[i]) +
                        " at index " + std::to_string(i));
      if (auto r = check_capability_text(list[i], i); !r) return r;
    }
    return {};
  }
  if (const auto* r = std::get_if<severity::RevokeAccess>(&severity)) {
    if (r->did.empty()) return refuse("RevokeAccess.did must not be empty");
    return {};
  }
  if (const auto* m = std::get_if<severity::RemoveMember>(&severity)) {
    if (m->did.empty()) return refuse("RemoveMember.did must not be empty");
    if (m->reason)
      if (auto r = validate_consequence_string(*m->reason, "RemoveMember.reason", MAX_REMOVAL_REASON_BYTES); !r)
        return r;
    // Ejecting a member from the group is for a governance decision only.
    return refuse("RemoveMember may not be referenced from a consequence rule; MLS ejection is governance-only");
  }
  return {};  // SuspendAccess
}

}  // namespace

std::string ConsequenceValidationError::to_string() const { return "consequence rule validation failed: " + message; }

ValidationResult validate_consequence_string(std::string_view text, std::string_view field, std::size_t max_bytes) {
  if (text.size() > max_bytes)
    return refuse(std::string(field) + " exceeds max length " + std::to_string(max_bytes) + " (got " +
                  std::to_string(text.size()) + ")");
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // A byte sequence that is not UTF-8 is refused like a control character.
    if (c < 0 || forbidden(c))
      return refuse(std::string(field) + " contains forbidden characters (control chars or HTML-special chars)");
  }
  return {};
}

ValidationResult ConsequenceRule::validate() const {
  const ConsequenceRule& rule = *this;
  if (rule.threshold == 0) return refuse("threshold must be > 0");
  if (const auto* c = std::get_if<trigger::Custom>(&rule.trigger)) {
    if (c->value.empty()) return refuse("Custom trigger key must not be empty");
    if (auto r = validate_consequence_string(c->value, "Custom trigger key", MAX_CUSTOM_TRIGGER_KEY_BYTES); !r)
      return r;
  }
  if (const auto* a = std::get_if<action::AssignRole>(&rule.action))
    return validate_consequence_string(a->to_role, "AssignRole.to_role", MAX_ROLE_NAME_BYTES);
  return check_severity(std::get<action::Enforcement>(rule.action).value);
}

ValidationResult ConsequenceRule::validate_against_config(const ConsequenceConfig& config) const {
  if (auto r = validate(); !r) return r;
  const auto* e = std::get_if<action::Enforcement>(&action);
  if (e && std::holds_alternative<severity::RevokeAccess>(e->value) && !config.allow_automatic_access_revocation)
    return refuse(std::string(severity_label(e->value)) +
                  " severity is not eligible for automatic consequence dispatch in this context; set "
                  "ContextParams.consequence_config.allow_automatic_access_revocation = true to permit RevokeAccess "
                  "in consequence rules, or use a governance proposal for one-off enforcement");
  return {};
}

}  // namespace qor::protocol::trust::consequence
