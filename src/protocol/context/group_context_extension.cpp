#include "protocol/context/group_context_extension.h"

#include "jcs/jcs.h"
#include "primitives/primitives.h"
#include "protocol/context/debug_text.h"

namespace qor::protocol::context::group_context_extension {

using E = QorContextBindingError;
using K = BindingErrorKind;

E E::context_id_mismatch(std::string extension, std::string context) {
  return {K::ContextIdMismatch, std::move(extension), std::move(context)};
}
E E::creator_mismatch(std::string extension, std::string presented) {
  return {K::CreatorMismatch, std::move(extension), std::move(presented)};
}
E E::governance_policy_hash_mismatch() { return {K::GovernancePolicyHashMismatch}; }
E E::ceiling_hash_mismatch() { return {K::CeilingHashMismatch}; }
E E::ceiling_policy_mismatch(std::uint8_t extension, std::uint8_t params) {
  return {K::CeilingPolicyMismatch, std::to_string(extension), std::to_string(params)};
}
E E::context_mode_mismatch(std::uint8_t extension, std::uint8_t params) {
  return {K::ContextModeMismatch, std::to_string(extension), std::to_string(params)};
}
E E::invalid_parent_structure(std::string reason) { return {K::InvalidParentStructure, std::move(reason)}; }
E E::canonical_serialization(std::string error) { return {K::CanonicalSerialization, std::move(error)}; }
E E::canonical_deserialization(std::string error) { return {K::CanonicalDeserialization, std::move(error)}; }

std::string E::to_string() const {
  switch (kind_) {
    case K::ContextIdMismatch:
      return "context_id mismatch: extension binds " + debug_string(first_) + ", context is " + debug_string(second_);
    case K::CreatorMismatch: return "creator DID mismatch: extension binds " + first_ + ", presented " + second_;
    case K::GovernancePolicyHashMismatch:
      return "governance policy hash does not match the context's declared governance model";
    case K::CeilingHashMismatch: return "ceiling hash does not match the context's declared capability ceiling";
    case K::CeilingPolicyMismatch: return "ceiling policy mismatch: extension=" + first_ + ", params=" + second_;
    case K::ContextModeMismatch: return "context mode mismatch: extension=" + first_ + ", params=" + second_;
    case K::InvalidParentStructure: return "parent structure invalid: " + first_;
    case K::CanonicalSerialization: return "canonical serialization failed: " + first_;
    case K::CanonicalDeserialization: return "canonical deserialization failed: " + first_;
  }
  return {};
}

namespace {

template <class T>
Result<Digest> jcs_sha256(const T& value) {
  auto bytes = jcs::to_vec(value);
  if (!bytes) return tl::unexpected(E::canonical_serialization(bytes.error()));
  return primitives::sha256(*bytes);
}

std::uint8_t mode_index(params::ContextMode m) { return static_cast<std::uint8_t>(m); }
std::uint8_t policy_index(params::CeilingPolicy p) { return static_cast<std::uint8_t>(p); }

}  // namespace

Result<Digest> governance_policy_hash(const params::GovernanceModel& governance) { return jcs_sha256(governance); }

Result<Digest> ceiling_hash(const roles::CapabilityCeiling& ceiling) { return jcs_sha256(ceiling); }

Result<Digest> ceiling_hash(std::span<const roles::Capability> ceiling) {
  return ceiling_hash(roles::CapabilityCeiling::make(ceiling));
}

Result<QorContextExtension> for_root(std::string context_id, std::string creator_did, params::ContextMode mode,
                                     const params::GovernanceModel& governance, params::CeilingPolicy ceiling_policy,
                                     const roles::CapabilityCeiling& ceiling) {
  auto gov = governance_policy_hash(governance);
  if (!gov) return tl::unexpected(gov.error());
  auto ceil = ceiling_hash(ceiling);
  if (!ceil) return tl::unexpected(ceil.error());
  QorContextExtension ext;
  ext.context_id = std::move(context_id);
  ext.creator_did = std::move(creator_did);
  ext.context_mode = mode_index(mode);
  ext.governance_policy_hash = *gov;
  ext.ceiling_policy = policy_index(ceiling_policy);
  ext.ceiling_hash = *ceil;
  return ext;
}

Result<void> verify_parent_structure(const QorContextExtension& ext) {
  const bool has_ids = !ext.parent_context_ids.empty();
  const bool has_hash = ext.parent_governance_hash.has_value();
  if (!has_ids && !has_hash) return {};
  if (!has_ids) return tl::unexpected(E::invalid_parent_structure("root context must not carry a parent_governance_hash"));
  if (!has_hash) return tl::unexpected(E::invalid_parent_structure("child context must carry a parent_governance_hash"));
  for (std::size_t i = 1; i < ext.parent_context_ids.size(); ++i) {
    // std::string compares as unsigned bytes, a proper prefix first.
    if (!(ext.parent_context_ids[i - 1] < ext.parent_context_ids[i])) {
      return tl::unexpected(
          E::invalid_parent_structure("parent_context_ids must be sorted lexicographically without duplicates"));
    }
  }
  return {};
}

Result<void> verify_against(const QorContextExtension& ext, std::string_view context_id, const did::DID& creator,
                            params::ContextMode mode, const params::GovernanceModel& governance,
                            params::CeilingPolicy ceiling_policy, std::span<const roles::Capability> ceiling) {
  if (ext.context_id != context_id) {
    return tl::unexpected(E::context_id_mismatch(ext.context_id, std::string(context_id)));
  }
  if (ext.creator_did != creator.as_str()) return tl::unexpected(E::creator_mismatch(ext.creator_did, creator.as_str()));
  auto gov = governance_policy_hash(governance);
  if (!gov) return tl::unexpected(gov.error());
  if (*gov != ext.governance_policy_hash) return tl::unexpected(E::governance_policy_hash_mismatch());
  auto ceil = ceiling_hash(ceiling);
  if (!ceil) return tl::unexpected(ceil.error());
  if (*ceil != ext.ceiling_hash) return tl::unexpected(E::ceiling_hash_mismatch());
  if (ext.ceiling_policy != policy_index(ceiling_policy)) {
    return tl::unexpected(E::ceiling_policy_mismatch(ext.ceiling_policy, policy_index(ceiling_policy)));
  }
  if (ext.context_mode != mode_index(mode)) {
    return tl::unexpected(E::context_mode_mismatch(ext.context_mode, mode_index(mode)));
  }
  return verify_parent_structure(ext);
}

Result<util::Bytes> to_canonical_bytes(const QorContextExtension& ext) {
  auto bytes = jcs::to_vec(ext);
  if (!bytes) return tl::unexpected(E::canonical_serialization(bytes.error()));
  return *bytes;
}

Result<QorContextExtension> from_canonical_bytes(util::ByteView bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto ext = record::from_json<QorContextExtension>(text);
  if (!ext) return tl::unexpected(E::canonical_deserialization(ext.error().message));
  return *ext;
}

}  // namespace qor::protocol::context::group_context_extension
