#pragma once
// The read-only views the bindings show of an identity handle and of a DID
// document: their fields in the order shown and their representation texts.
#include <string>
#include <vector>

#include "did/document.h"
#include "identity/service/identity_service.h"

namespace qor::identity::service {

// PyIdentity(did="...", custody="...", has_agent_key=false)
std::string identity_repr(const IdentityInfo& info);
// PyDIDDocument(id="...")
std::string document_repr(const did::DidDocument& document);

// One verification method as the view lists it: id, type, controller,
// public_key_multibase.
struct MethodView {
  std::string id, type, controller, public_key_multibase;
};
// One service: id, type, service_endpoint.
struct ServiceView {
  std::string id, type, service_endpoint;
};
std::vector<MethodView> method_views(const did::DidDocument& document);
std::vector<ServiceView> service_views(const did::DidDocument& document);

}  // namespace qor::identity::service
