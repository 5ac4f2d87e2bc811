#include "protocol/roles/role.h"

namespace qor::protocol::context::roles {

namespace {

template <class T>
void list(std::ostream& os, const std::vector<T>& items) {
  os << '[';
  for (std::size_t i = 0; i < items.size(); ++i) os << (i ? ", " : "") << items[i];
  os << ']';
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const RoleDefinition& d) {
  os << "RoleDefinition { name: " << debug_form(d.name) << ", capabilities: {";
  bool first = true;
  for (const auto& c : d.capabilities) {
    os << (first ? "" : ", ") << c;
    first = false;
  }
  return os << "} }";
}

std::ostream& operator<<(std::ostream& os, const UcanAttestation& a) {
  return os << "UcanAttestation { with: " << debug_form(a.with) << ", can: " << debug_form(a.can) << " }";
}

std::ostream& operator<<(std::ostream& os, const UcanToken& t) {
  os << "UcanToken { iss: " << debug_form(t.iss) << ", aud: " << debug_form(t.aud) << ", att: ";
  list(os, t.att);
  return os << ", nnc: " << debug_form(t.nnc) << " }";
}

std::ostream& operator<<(std::ostream& os, const RoleAssignment& a) {
  os << "RoleAssignment { member_did: " << debug_form(a.member_did) << ", role_name: " << debug_form(a.role_name)
     << ", tokens: ";
  list(os, a.tokens);
  return os << " }";
}

}  // namespace qor::protocol::context::roles
