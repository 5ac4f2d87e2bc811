#include "protocol/invitation/invitation_error.h"

#include "protocol/context/debug_text.h"

namespace qor::protocol::context::invitation {

namespace {
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + debug_string(items[i]);
  return out + "]";
}

struct Text {
  std::string operator()(const invitation_error::TemplateSpoofing& e) const {
    return "template spoofing detected: " + e.error.message();
  }
  std::string operator()(const invitation_error::SpendingUcanRequired&) const {
    return "spending UCAN required: context has economic policy requiring payment";
  }
  std::string operator()(const invitation_error::NoCompatibleAdapter& e) const {
    return "no compatible payment adapter: context accepts " + debug_list(e.accepted) + ", configured " +
           debug_list(e.configured);
  }
  std::string operator()(const invitation_error::InsufficientBalance& e) const {
    return "insufficient balance: estimated cost " + std::to_string(e.estimated_cost) + ", available " +
           std::to_string(e.available);
  }
};
}  // namespace

std::string InvitationError::to_string() const {
  const variant& base = *this;
  return std::visit(Text{}, base);
}

}  // namespace qor::protocol::context::invitation
