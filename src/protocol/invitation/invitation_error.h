#pragma once
// Why an invitation was refused while it was evaluated: spoofed parameters,
// or a context that requires payment the invitee cannot make.
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "protocol/context/template_error.h"

namespace qor::protocol::context::invitation {

namespace invitation_error {
struct TemplateSpoofing {
  templates::TemplateError error;
  bool operator==(const TemplateSpoofing&) const = default;
};
struct SpendingUcanRequired {
  bool operator==(const SpendingUcanRequired&) const = default;
};
struct NoCompatibleAdapter {
  std::vector<std::string> accepted;    // by the context
  std::vector<std::string> configured;  // by the invitee
  bool operator==(const NoCompatibleAdapter&) const = default;
};
struct InsufficientBalance {
  std::uint64_t estimated_cost = 0;
  std::uint64_t available = 0;
  bool operator==(const InsufficientBalance&) const = default;
};
}  // namespace invitation_error

struct InvitationError : std::variant<invitation_error::TemplateSpoofing, invitation_error::SpendingUcanRequired,
                                      invitation_error::NoCompatibleAdapter, invitation_error::InsufficientBalance> {
  using variant::variant;
  std::string to_string() const;
};

inline std::ostream& operator<<(std::ostream& os, const InvitationError& e) { return os << e.to_string(); }

}  // namespace qor::protocol::context::invitation
