#include "identity/service/identity_view.h"

#include "did/did.h"

namespace qor::identity::service {

std::string identity_repr(const IdentityInfo& info) {
  return "PyIdentity(did=" + did::quoted(info.did) + ", custody=" + did::quoted(info.custody) +
         ", has_agent_key=" + (info.has_agent_key ? "true" : "false") + ")";
}

std::string document_repr(const did::DidDocument& document) { return "PyDIDDocument(id=" + did::quoted(document.id) + ")"; }

std::vector<MethodView> method_views(const did::DidDocument& document) {
  std::vector<MethodView> out;
  for (const auto& m : document.verification_method) out.push_back({m.id, m.type, m.controller, m.public_key_multibase});
  return out;
}

std::vector<ServiceView> service_views(const did::DidDocument& document) {
  std::vector<ServiceView> out;
  for (const auto& s : document.service) out.push_back({s.id, s.type, s.service_endpoint});
  return out;
}

}  // namespace qor::identity::service
