#pragma once
// What a prospective member is shown of a context before joining:
// StructuralMetadata (how the context is configured) and OperationalMetadata
// (how it stands now; every field may be absent). MetadataSnapshot pairs them
// inside an invitation bundle (MessagePack, and canonical JSON for the bundle's
// signature); MetadataRecord adds the context id, a sequence number, the signer,
// a timestamp and a signature and is exchanged as JSON with the application.
//
// Every field is written, an absent value as nil / null. Readers take a map
// (by name, or by position in MessagePack) or an array of exactly the field
// count; missing optional fields are absent. Nothing beyond the types is
// checked here: a record with sequence 0 or a short signature reads as any other.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "did/did.h"
#include "did/did_codec.h"
#include "protocol/economy/economic_policy.h"
#include "protocol/params/ceiling_policy.h"
#include "protocol/params/context_mode.h"
#include "protocol/params/governance_model.h"
#include "protocol/params/template_id.h"
#include "protocol/params/visibility.h"
#include "protocol/roles/capability/capability.h"
#include "protocol/roles/role.h"
#include "record/bin_bytes.h"
#include "record/record.h"

namespace qor::protocol::context::metadata {

struct StructuralMetadata {
  std::optional<params::TemplateId> template_id;
  std::vector<roles::Capability> ceiling;  // stored order
  params::CeilingPolicy ceiling_policy = params::CeilingPolicy::Immutable;
  std::vector<roles::RoleDefinition> roles;
  params::GovernanceModel governance;
  std::optional<std::uint64_t> ttl;  // whole seconds
  params::PromotionPolicy promotion_policy = params::PromotionPolicy::NoPromotion;
  params::MemoryScope memory_scope = params::MemoryScope::Ephemeral;
  params::ContextMode mode = params::ContextMode::Encrypted;
  params::MetadataVisibilityPolicy visibility_policy;

  bool operator==(const StructuralMetadata&) const = default;
  static constexpr std::string_view record_name = "StructuralMetadata";
  static constexpr auto fields() {
    using S = StructuralMetadata;
    return std::tuple{record::field("template_id", &S::template_id),
                      record::field("ceiling", &S::ceiling),
                      record::field("ceiling_policy", &S::ceiling_policy),
                      record::field("roles", &S::roles),
                      record::field("governance", &S::governance),
                      record::field("ttl", &S::ttl),
                      record::field("promotion_policy", &S::promotion_policy),
                      record::field("memory_scope", &S::memory_scope),
                      record::field("mode", &S::mode),
                      record::field("visibility_policy", &S::visibility_policy)};
  }
};

struct OperationalMetadata {
  std::optional<std::uint64_t> member_count;
  std::optional<std::uint64_t> context_age_secs;
  std::optional<did::DID> creator_did;
  std::optional<std::string> name;
  std::optional<std::string> description;
  // "payee={payee}; adapters={count}; locked={true|false}"
  std::optional<std::string> economic_policy;
  std::optional<std::uint64_t> outlet_count;
  std::optional<std::vector<std::string>> child_contexts;

  bool operator==(const OperationalMetadata&) const = default;
  static constexpr std::string_view record_name = "OperationalMetadata";
  static constexpr auto fields() {
    using O = OperationalMetadata;
    return std::tuple{record::field("member_count", &O::member_count),
                      record::field("context_age_secs", &O::context_age_secs),
                      record::field("creator_did", &O::creator_did),
                      record::field("name", &O::name),
                      record::field("description", &O::description),
                      record::field("economic_policy", &O::economic_policy),
                      record::field("outlet_count", &O::outlet_count),
                      record::field("child_contexts", &O::child_contexts)};
  }
};

struct MetadataSnapshot {
  StructuralMetadata structural;
  OperationalMetadata operational;

  bool operator==(const MetadataSnapshot&) const = default;
  static constexpr std::string_view record_name = "MetadataSnapshot";
  static constexpr auto fields() {
    return std::tuple{record::field("structural", &MetadataSnapshot::structural),
                      record::field("operational", &MetadataSnapshot::operational)};
  }
};

struct MetadataRecord {
  std::string context_id;
  std::uint64_t sequence = 0;  // the series starts at 1
  did::DID signer_did;
  std::uint64_t timestamp = 0;  // as its maker supplied it
  StructuralMetadata structural;
  OperationalMetadata operational;
  // 64 bytes when made by the binding. JSON: an array of byte values; read
  // also from a string taken as its bytes.
  util::Bytes signature;

  bool operator==(const MetadataRecord&) const = default;
  static constexpr std::string_view record_name = "MetadataRecord";
  static constexpr auto fields() {
    using M = MetadataRecord;
    return std::tuple{record::field("context_id", &M::context_id),
                      record::field("sequence", &M::sequence),
                      record::field("signer_did", &M::signer_did),
                      record::field("timestamp", &M::timestamp),
                      record::field("structural", &M::structural),
                      record::field("operational", &M::operational),
                      record::field("signature", &M::signature, record::BinBytesCodec{})};
  }
};

// The one-line summary of an economic policy shown to non-members:
// "payee=did:...; adapters=2; locked=true".
std::string economic_policy_summary(const economy::types::EconomicPolicy& policy);

// Makes absent every operational value that `policy` keeps for members.
void apply_visibility(OperationalMetadata& operational, const params::MetadataVisibilityPolicy& policy);

// The snapshot's canonical JSON (RFC 8785), as the invitation signature
// covers it; fails only when the canonical writer does.
tl::expected<util::Bytes, std::string> canonical_json(const MetadataSnapshot& snapshot);

}  // namespace qor::protocol::context::metadata
