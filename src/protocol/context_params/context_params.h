#pragma once
// The configuration of one context, fixed when the context is created: a
// plain value record of 26 fields. Copies are deep and share nothing; two
// records are equal when every field is.
//
//   auto named = record::to_msgpack(params);                        // snapshots, invitations
//   auto positional = record::to_msgpack(params, {record::Form::Positional});
//   auto back = record::from_msgpack<ContextParams>(bytes);         // either form
//   auto text = to_json_text(params);                               // all 26 keys, field order
//   auto read = from_json_text(text);                               // object or array
//   auto hash_input = to_canonical_json(params);                    // RFC 8785
//
// Reading. Fields 1 to 10 (mode .. template_id) are required, except that in
// a map or object a missing ttl or template_id reads as none; fields 11 to 26
// may be left out and then take the defaults below (the member initialisers).
// Map/object: unknown keys are skipped, a field met twice is refused at once
// ("duplicate field `mode`"), then the first missing required field in field
// order ("missing field `mode`"). MessagePack maps also take a field's
// position (0 for mode .. 25 for sybil_policy) as its key. Array: 10 to 26
// values ("invalid length 9, expected struct ContextParams with 26
// elements"; a 27th value: "array had incorrect length, expected 26" in
// MessagePack, "trailing characters" in JSON).
//
// The record checks no combination of fields (a projection policy on an
// encrypted context, a broadcast context that is not Full, a ceiling that a
// role exceeds): template validation and the context builder do.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "protocol/admission/admission.h"
#include "protocol/consequence/consequence.h"
#include "protocol/context/close_policy.h"
#include "protocol/context_params/duration.h"
#include "protocol/economy/economic_policy.h"
#include "protocol/outlets/registration.h"
#include "protocol/params/ceiling_policy.h"
#include "protocol/params/consequence_config.h"
#include "protocol/params/context_mode.h"
#include "protocol/params/governance_model.h"
#include "protocol/params/migration_source.h"
#include "protocol/params/projection.h"
#include "protocol/params/template_id.h"
#include "protocol/params/visibility.h"
#include "protocol/participation/requirement.h"
#include "protocol/participation/sybil_policy.h"
#include "protocol/provenance/provenance.h"
#include "protocol/roles/capability/capability.h"
#include "protocol/roles/role.h"
#include "record/record.h"

namespace qor::protocol::context::params {

using roles::Capability;
using roles::RoleDefinition;
using outlets::registration::OutletRegistration;
using economy::types::EconomicPolicy;
using provenance::CounterpartyPolicy;
using trust::admission::CapabilityRequirement;
using trust::consequence::ConsequenceRule;
using close::IncompleteVerificationPolicy;
using trust::participation::RequireParticipation;
using trust::sybil::ContextSybilPolicy;

// Major and minor protocol version.
using ProtocolVersion = std::pair<std::uint8_t, std::uint8_t>;

struct ContextParams {
  ContextMode mode = ContextMode::Encrypted;                 // 1
  std::vector<Capability> ceiling;                           // 2
  CeilingPolicy ceiling_policy = CeilingPolicy::Immutable;   // 3
  PromotionPolicy promotion_policy = PromotionPolicy::NoPromotion;  // 4
  std::vector<RoleDefinition> roles;                         // 5
  std::vector<OutletRegistration> outlets;                   // 6
  std::optional<Duration> ttl;                               // 7: none, no expiry
  MemoryScope memory_scope = MemoryScope::Full;              // 8
  GovernanceModel governance;                                // 9
  std::optional<TemplateId> template_id;                     // 10
  std::optional<EconomicPolicy> economic_policy;             // 11: none, free
  MetadataVisibilityPolicy metadata_visibility;              // 12: all PreJoin
  std::optional<ProjectionPolicy> projection_policy;         // 13: Broadcast only
  bool discoverable = false;                                 // 14
  std::optional<std::uint8_t> max_chain_depth;               // 15: none, the users' default of 8
  std::optional<std::uint32_t> max_nesting_depth;            // 16: none, unbounded
  std::optional<std::uint32_t> session_cap;                  // 17: none, the users' default of 1000
  CounterpartyPolicy counterparty_policy = CounterpartyPolicy::Redacted;  // 18
  std::vector<RequireParticipation> participation_requirements;  // 19
  std::vector<CapabilityRequirement> capability_requirements;  // 20
  IncompleteVerificationPolicy incomplete_verification_policy;  // 21: Proceed
  std::optional<ProtocolVersion> min_protocol_version;      // 22: none, 1.0 (distinct from Some(1, 0))
  std::optional<MigrationSource> migration_source;          // 23
  std::vector<ConsequenceRule> consequence_rules;           // 24
  ConsequenceConfig consequence_config;                     // 25
  std::optional<ContextSybilPolicy> sybil_policy;           // 26: none, no such policy

  bool operator==(const ContextParams&) const = default;

  static constexpr std::string_view record_name = "ContextParams";
  // A field left out takes its value here. A map may leave out ttl,
  // template_id and every field after the tenth; an array only the fields
  // after the tenth.
  static constexpr record::Rules rules() { return {.record_defaults = true}; }
  static constexpr auto fields() {
    using P = ContextParams;
    return std::tuple{
        record::field("mode", &P::mode),
        record::field("ceiling", &P::ceiling),
        record::field("ceiling_policy", &P::ceiling_policy),
        record::field("promotion_policy", &P::promotion_policy),
        record::field("roles", &P::roles),
        record::field("outlets", &P::outlets),
        record::field("ttl", &P::ttl),
        record::field("memory_scope", &P::memory_scope),
        record::field("governance", &P::governance),
        record::field("template_id", &P::template_id),
        record::field("economic_policy", &P::economic_policy, record::DEFAULT),
        record::field("metadata_visibility", &P::metadata_visibility, record::DEFAULT),
        record::field("projection_policy", &P::projection_policy, record::DEFAULT),
        record::field("discoverable", &P::discoverable, record::DEFAULT),
        record::field("max_chain_depth", &P::max_chain_depth, record::DEFAULT),
        record::field("max_nesting_depth", &P::max_nesting_depth, record::DEFAULT),
        record::field("session_cap", &P::session_cap, record::DEFAULT),
        record::field("counterparty_policy", &P::counterparty_policy, record::DEFAULT),
        record::field("participation_requirements", &P::participation_requirements, record::DEFAULT),
        record::field("capability_requirements", &P::capability_requirements, record::DEFAULT),
        record::field("incomplete_verification_policy", &P::incomplete_verification_policy, record::DEFAULT),
        record::field("min_protocol_version", &P::min_protocol_version, record::DEFAULT),
        record::field("migration_source", &P::migration_source, record::DEFAULT),
        record::field("consequence_rules", &P::consequence_rules, record::DEFAULT),
        record::field("consequence_config", &P::consequence_config, record::DEFAULT),
        record::field("sybil_policy", &P::sybil_policy, record::DEFAULT),
    };
  }
};

// Compact JSON text, all fields in field order.
tl::expected<std::string, std::string> to_json_text(const ContextParams& params);
// One complete JSON text (only whitespace may follow the value); errors end
// with " at line L column C".
tl::expected<ContextParams, std::string> from_json_text(std::string_view text);
// RFC 8785 canonical JSON: the same keys and values, keys in canonical order.
tl::expected<util::Bytes, std::string> to_canonical_json(const ContextParams& params);

}  // namespace qor::protocol::context::params

namespace record {

template <>
struct Codec<qor::protocol::context::params::ContextParams> {
  using ContextParams = qor::protocol::context::params::ContextParams;
  static void write(msgpack::Writer& w, const ContextParams& v, const WriteOptions& o) { write_record(w, v, o); }
  static Status read(msgpack::Reader& r, ContextParams& out) { return read_record(r, out, ContextParams::record_name); }
  static Json to_json(const ContextParams& v) { return record_to_json(v); }
  // As the table says, but that JSON null is named "null" rather than "unit value".
  static Status read_json(jsonio::Reader& r, ContextParams& out);
};

}  // namespace record
