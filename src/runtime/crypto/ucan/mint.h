#pragma once
// Issuing signed capability tokens (UCAN 0.10.0) for a context: root tokens
// granting capabilities within a ceiling, and delegations that pass on part
// of what a parent token granted. Signing goes through key custody; nothing
// is kept between calls.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "did/did.h"
#include "platform/key_custody.h"
#include "protocol/ucan/capability.h"
#include "protocol/ucan/error.h"
#include "protocol/ucan/token.h"

namespace qor::runtime::crypto::ucan::mint {

using protocol::crypto::ucan::Attenuation;
using protocol::crypto::ucan::UcanError;
using protocol::crypto::ucan::UcanToken;
using protocol::trust::caveats::InvocationCaveats;
using Ceiling = std::set<std::string, std::less<>>;

// A lifetime above this many seconds is refused.
inline constexpr std::uint64_t MAX_LIFETIME_SECS = 86'400;

struct MintParams {
  std::optional<std::uint64_t> not_before;
  std::vector<std::string> proofs;
  std::optional<std::string> key_scope;
  std::optional<nlohmann::json> facts;
  std::string issuer;
  platform::KeyHandle key_handle;
  std::string audience;
  std::string context_id;
  std::vector<std::string> capabilities;
  std::uint64_t lifetime_secs = 0;
  std::optional<Ceiling> ceiling;  // none: the default ceiling
  std::optional<did::SigningKeyId> signing_key_id;
};

struct DelegateParams {
  std::optional<std::string> key_scope;
  std::optional<nlohmann::json> facts;
  UcanToken parent;
  std::string issuer;  // must be the parent's audience
  platform::KeyHandle key_handle;
  std::string audience;
  std::vector<Attenuation> attenuations;
  std::uint64_t lifetime_secs = 0;
  std::optional<Ceiling> ceiling;
  std::optional<did::SigningKeyId> signing_key_id;
};

tl::expected<UcanToken, UcanError> mint_ucan(const MintParams& params, platform::KeyCustody& custody);
tl::expected<UcanToken, UcanError> delegate_ucan(const DelegateParams& params, platform::KeyCustody& custody);

// "bafyrei" + hex SHA-256 of the token's full text.
std::string compute_cid(const UcanToken& token);

tl::expected<void, UcanError> validate_key_scope(const std::optional<std::string>& key_scope);
tl::expected<void, UcanError> reject_self_delegation_without_scope(std::string_view issuer, std::string_view audience,
                                                                   const std::optional<std::string>& key_scope);
tl::expected<std::optional<nlohmann::json>, UcanError> build_facts_with_key_scope(
    const std::optional<nlohmann::json>& facts, const std::optional<std::string>& key_scope);
tl::expected<std::optional<InvocationCaveats>, UcanError> build_root_caveats(
    std::span<const protocol::context::roles::Capability> capabilities);
tl::expected<std::optional<InvocationCaveats>, UcanError> build_delegated_caveats(const DelegateParams& params);
tl::expected<void, UcanError> verify_attestation_ceiling_compliance(std::span<const Attenuation> attenuations,
                                                                    const Ceiling& ceiling);

}  // namespace qor::runtime::crypto::ucan::mint
