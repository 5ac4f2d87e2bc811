#include "protocol/roles/role.h"
#include "protocol/ucan/capability.h"
#include "protocol/ucan/nonce.h"

namespace qor::protocol::context::roles {

std::vector<UcanToken> mint_role_tokens(std::string_view context_id, std::string_view issuer,
                                        std::string_view audience, const RoleDefinition& role,
                                        const clock::Clock& clock) {
  namespace ucan = crypto::ucan;
  std::vector<UcanToken> tokens;
  tokens.reserve(role.capabilities.size());
  for (const auto& cap : role.capabilities) {
    auto [resource, action] = cap.ucan_resource_action();
    std::string can = action;
    std::string with =
        ucan::capability::CapabilityUri::make(std::string(context_id), std::move(resource), std::move(action))
            .to_string();
    tokens.push_back(UcanToken{std::string(issuer), std::string(audience),
                               {UcanAttestation{std::move(with), std::move(can)}},
                               ucan::nonce::generate_nonce(clock)});
  }
  return tokens;
}

}  // namespace qor::protocol::context::roles
