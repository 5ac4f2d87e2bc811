#pragma once
// Parameter records shared by the tests: the least a record can hold, and one
// with every field set away from its default.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes/hex.h"
#include "protocol/context_params/context_params.h"

namespace context_params_test {

using namespace qor::protocol::context::params;
namespace cap = qor::protocol::context::roles::capability;

// Every optional field none, every list empty, the other defaults.
inline ContextParams bare() { return ContextParams{}; }

inline ContextParams full() {
  ContextParams p;
  p.mode = ContextMode::Broadcast;
  p.ceiling = {cap::MessagesRead{}, cap::OutletCall{{"orders"}}, cap::Custom{{"app:x"}}};
  p.ceiling_policy = CeilingPolicy::Governed;
  p.promotion_policy = PromotionPolicy::Promotable;
  p.roles = {RoleDefinition{"mod", {cap::MemberBan{}, cap::MessagesWrite{}}}};
  OutletRegistration outlet;
  outlet.outlet_id = "orders";
  outlet.name = "Orders";
  outlet.schema.input_schema = nlohmann::json::object();
  outlet.schema.output_schema = nlohmann::json{{"type", "string"}};
  outlet.operator_did = "did:dht:operator";
  outlet.registered_at = 1700000000;
  p.outlets = {outlet};
  p.ttl = Duration{3600, 5};
  p.memory_scope = MemoryScope::Summary;
  p.governance = GovernanceModel::Threshold{2, {qor::did::DID("did:dht:a"), qor::did::DID("did:dht:b")}};
  p.template_id = TemplateId::PaidService;
  EconomicPolicy economy;
  economy.cost_schedule.currency = qor::protocol::economy::types::CurrencyCode::from_text("USD");
  economy.cost_schedule.per_outlet_call = qor::protocol::economy::types::Amount(7);
  economy.payee = "did:dht:payee";
  p.economic_policy = economy;
  p.metadata_visibility.member_count = FieldVisibility::MemberOnly;
  p.projection_policy = ProjectionPolicy{ProjectionRule::Gated, {{qor::did::DID("did:dht:c"), ProjectionRule::Public}}};
  p.discoverable = true;
  p.max_chain_depth = 3;
  p.max_nesting_depth = 70000;
  p.session_cap = 0;
  p.counterparty_policy = CounterpartyPolicy::Pseudonymized;
  namespace participation = qor::protocol::trust::participation;
  p.participation_requirements = {RequireParticipation{
      participation::ParticipationFact::AttestationCount,
      participation::ParticipationThreshold::make(participation::ParticipationThreshold::Kind::AtLeast, 5), 86400,
      2}};
  p.capability_requirements = {CapabilityRequirement{
      qor::protocol::trust::capability_uri::CapabilityUri::from_str("qor:capability:content-safety/v2").value(),
      qor::protocol::trust::admission::VerificationLevel::ChallengeVerified}};
  p.incomplete_verification_policy = qor::protocol::context::close::ExtendWindow{3600};
  p.min_protocol_version = ProtocolVersion{1, 2};
  MigrationSource source;
  source.source_context_id = "ctx-old";
  source.proposal_id[31] = 9;
  p.migration_source = source;
  namespace consequence = qor::protocol::trust::consequence;
  p.consequence_rules = {ConsequenceRule{consequence::trigger::WarningCount{}, consequence::action::AssignRole{"probation"},
                                         3, consequence::Window{60, 0}}};
  p.consequence_config.allow_automatic_access_revocation = true;
  ContextSybilPolicy sybil;
  sybil.min_signal_breadth = 2;
  sybil.min_weighted_strength = 1.5;
  sybil.freshness_config.half_life_secs = 3600;
  sybil.freshness_config.min_weight = 0.25;
  sybil.require_device_attestation = true;
  p.sybil_policy = sybil;
  return p;
}

// MessagePack pieces as hex.
inline std::string str(std::string_view text) {
  std::string head;
  if (text.size() < 32) {
    head = util::hex_encode(util::Bytes{static_cast<std::uint8_t>(0xA0 | text.size())});
  } else {
    head = "d9" + util::hex_encode(util::Bytes{static_cast<std::uint8_t>(text.size())});
  }
  return head + util::hex_encode(util::Bytes(text.begin(), text.end()));
}
inline std::string byte(std::uint8_t b) { return util::hex_encode(util::Bytes{b}); }

using Entries = std::vector<std::pair<std::string, std::string>>;  // key hex, value hex

inline std::string map_of(const Entries& entries) {
  std::string out = entries.size() < 16 ? byte(static_cast<std::uint8_t>(0x80 | entries.size()))
                                        : "de00" + byte(static_cast<std::uint8_t>(entries.size()));
  for (const auto& [k, v] : entries) out += k + v;
  return out;
}

// The eight fields a map may not leave out, in field order, keyed by name.
inline Entries required_entries() {
  return {{str("mode"), str("Encrypted")},       {str("ceiling"), "90"},
          {str("ceiling_policy"), str("Immutable")}, {str("promotion_policy"), str("NoPromotion")},
          {str("roles"), "90"},                  {str("outlets"), "90"},
          {str("memory_scope"), str("Full")},    {str("governance"), str("SingleAdmin")}};
}

// The first ten values of an array form (ttl and template_id nil).
inline std::vector<std::string> first_ten_values() {
  return {str("Encrypted"), "90", str("Immutable"), str("NoPromotion"), "90", "90", "c0", str("Full"),
          str("SingleAdmin"), "c0"};
}

inline std::string array_of(const std::vector<std::string>& values) {
  std::string out = values.size() < 16 ? byte(static_cast<std::uint8_t>(0x90 | values.size()))
                                       : "dc00" + byte(static_cast<std::uint8_t>(values.size()));
  for (const auto& v : values) out += v;
  return out;
}

// The JSON object of the eight required keys.
inline constexpr std::string_view REQUIRED_JSON =
    R"("mode":"Encrypted","ceiling":[],"ceiling_policy":"Immutable","promotion_policy":"NoPromotion",)"
    R"("roles":[],"outlets":[],"memory_scope":"Full","governance":"SingleAdmin")";

inline std::string json_with(std::string_view extra) {
  return "{" + std::string(REQUIRED_JSON) + (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

}  // namespace context_params_test
