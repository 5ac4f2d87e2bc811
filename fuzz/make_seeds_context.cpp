// Seeds of contexts: outlets, participation, context records and parameters.
#include "make_seeds.h"

#include "participation_case.h"
#include "protocol/context/close_policy.h"
#include "protocol/context/group_context_extension.h"
#include "protocol/context/membership.h"
#include "protocol/context/metadata.h"
#include "protocol/context_params/auto_accept.h"
#include "protocol/context_params/templates.h"
#include "protocol/invitation/bundle.h"
#include "protocol/invitation/metadata_snapshot.h"
#include "protocol/outlets/interface.h"
#include "protocol/outlets/receipt.h"
#include "protocol/outlets/registration.h"
#include "protocol/participation/sybil_policy.h"
#include "protocol/trust/threshold.h"

namespace seeds {

// An outlet registration with every part filled, and one with only what is
// required, in every form; a list of them.
void outlet_seeds() {
  namespace reg = qor::protocol::context::outlets::registration;
  reg::OutletRegistration full;
  full.outlet_id = "weather";
  full.kind = qor::protocol::context::outlets::OutletKind::Query;
  full.name = "Weather";
  full.description = "Forecasts";
  full.schema = reg::OutletSchema{nlohmann::json::parse(R"({"type":"object","properties":{"city":{},"days":{}}})"),
                                  nlohmann::json::parse(R"({"type":"object"})"), nlohmann::json::parse("[1.5,-2]")};
  full.implementation_hash.fill(0xAB);
  full.test_vectors = {reg::OutletTestVector{nlohmann::json::parse(R"({"city":"Oslo"})"), nlohmann::json(3), "oslo"}};
  full.operator_did = "did:dht:alice";
  full.cost = reg::OutletCost{qor::protocol::economy::types::Amount(250), "USD", "did:dht:alice", "base*2"};
  full.message_catalog = {reg::MessageTemplate{"hello", "Hi {name}"}};
  full.registered_at = 1'700'000'000;
  full.signature = {1, 2, 3};
  reg::OutletRegistration bare;
  bare.outlet_id = "o";
  bare.schema = reg::OutletSchema{nlohmann::json(nullptr), nlohmann::json(nullptr), std::nullopt};
  put("outlets", "full-named", must(record::to_msgpack(full)));
  put("outlets", "full-positional", must(record::to_msgpack(full, {record::Form::Positional})));
  put("outlets", "full-json", must(record::to_json_string(full)));
  put("outlets", "bare-named", must(record::to_msgpack(bare)));
  put("outlets", "list", must(record::to_msgpack(std::vector<reg::OutletRegistration>{full, bare})));
  put("outlets", "cost", must(record::to_msgpack(*full.cost)));
  put("outlets", "vector-json", must(record::to_json_string(full.test_vectors[0])));

  namespace itf = qor::protocol::context::outlets::interface;
  itf::OutletInterface link;
  link.source_context = "ctx-a";
  link.target_context = "ctx-b";
  link.outlet_id = "weather";
  link.rate_limit = itf::RateLimit{3, {60, 0}, 2, 1'700'000'000'000ULL, 5, {1, 0}, 1, 1'700'000'000'500ULL};
  link.per_caller_rate_limit = itf::PerCallerRateLimit{
      100, {60, 0}, 5, {1, 0}, {{qor::did::DID("did:dht:alice"), itf::CallerState{4, 100, 1, 200}}}};
  link.approved_by_source = link.approved_by_target = true;
  link.outbound_policy = itf::OutboundPolicy{{qor::did::DID("did:dht:alice")}, 600, 65'536, true};
  link.inbound_policy = itf::InboundPolicy{{"member"}, 60, 65'536, false};
  put("outlets", "interface-named", must(record::to_msgpack(link)));
  put("outlets", "interface-positional", must(record::to_msgpack(link, {record::Form::Positional})));
  put("outlets", "interface-json", must(record::to_json_string(link)));

  namespace saga = qor::protocol::context::outlets::cross_context_saga;
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  saga::Hash32 caller{}, target{};
  caller.fill(1);
  target.fill(2);
  auto receipt = must(saga::CrossContextOutletReceipt::sign(seed, caller, target, qor::did::DID("did:dht:alice"),
                                                            saga::Nonce16{}, "weather", util::Bytes{'{', '}'},
                                                            "OutletInvoked:s1", 1, 1'700'000'000'000ULL));
  put("outlets", "receipt-named", must(record::to_msgpack(receipt)));
  put("outlets", "receipt-canonical", must(saga::to_canonical_json(receipt)));
}

// Requirements with a signed profile that meets them, one from another
// subject, and a sybil policy with every part filled.
void participation_seeds() {
  namespace part = qor::protocol::trust::participation;
  namespace sybil = qor::protocol::trust::sybil;
  std::vector<std::uint8_t> key_seed(32, 9);
  auto keys = must(primitives::ed25519_from_seed(key_seed));
  auto signed_profile = [&](std::string subject, std::uint64_t duration) {
    part::ParticipationProfile p;
    p.subject_did = std::move(subject);
    p.participation_duration_secs = duration;
    p.governance_actions_by = 3;
    p.attestation_count = 2;
    p.updated_at = 1'700'000'000;
    std::copy(keys.public_key.begin(), keys.public_key.end(), p.signer_public_key.begin());
    auto sig = must(primitives::ed25519_sign(keys.secret.view(), p.signable_bytes()));
    std::copy(sig.begin(), sig.end(), p.signature.begin());
    return p;
  };
  fuzzing::ParticipationCase c;
  c.now = 1'700'000'100;
  c.subject = "did:dht:alice";
  c.requirements = {
      {part::ParticipationFact::ParticipationDuration,
       part::ParticipationThreshold::make(part::ParticipationThreshold::Kind::AtLeast, 3600), 86'400, 1},
      {part::ParticipationFact::AttestationCount,
       part::ParticipationThreshold::make(part::ParticipationThreshold::Kind::GreaterThan, 1), 86'400, 0}};
  c.profiles = {signed_profile("did:dht:alice", 7200), signed_profile("did:dht:mallory", 10)};
  put("participation", "case-named", must(record::to_msgpack(c)));
  put("participation", "case-positional", must(record::to_msgpack(c, {record::Form::Positional})));
  put("participation", "requirements-json", must(record::to_json_string(c.requirements)));
  put("participation", "profile-json", must(record::to_json_string(c.profiles[0])));

  sybil::ContextSybilPolicy policy;
  policy.min_signal_breadth = 2;
  policy.min_weighted_strength = 12.5;
  policy.required_signals = {{sybil::TrustSignalCategory::ParticipationHistory, 10, 86'400, std::nullopt},
                             {sybil::TrustSignalCategory::Endorsement, 1, 86'400,
                              must(qor::protocol::trust::ThresholdRequirement::try_from({2, 3, 0.5, 0.1, 0.5, 0.2}))}};
  policy.freshness_config = {86'400, 0.25};
  policy.capacity_policy.tiers = {{sybil::EarnedCapacityLevel::Veteran, 3, 50.0, 31'536'000},
                                  {sybil::EarnedCapacityLevel::Developing, 1, 5.0, 0}};
  policy.require_device_attestation = false;
  put("participation", "sybil-named", must(record::to_msgpack(policy)));
  put("participation", "sybil-positional", must(record::to_msgpack(policy, {record::Form::Positional})));
  put("participation", "sybil-json", must(record::to_json_string(policy)));
}

// A signed-shape metadata record with every part filled, a child context's
// group extension in its canonical bytes, a membership and both close
// policies.
void context_seeds() {
  namespace ctx = qor::protocol::context;
  namespace md = qor::protocol::context::metadata;
  namespace gce = qor::protocol::context::group_context_extension;
  namespace params = qor::protocol::context::params;
  namespace roles = qor::protocol::context::roles;
  md::StructuralMetadata s;
  s.template_id = params::TemplateId::GroupDiscussion;
  s.ceiling = {roles::capability::MessagesRead{}, roles::capability::OutletCall{{"orders"}}};
  s.ceiling_policy = params::CeilingPolicy::Governed;
  s.roles = {{"member", {roles::capability::MessagesRead{}}}};
  s.ttl = 90;
  s.memory_scope = params::MemoryScope::Full;
  s.mode = params::ContextMode::Broadcast;
  md::OperationalMetadata o;
  o.member_count = 3;
  o.creator_did = qor::did::DID("did:dht:creator");
  o.name = "n";
  o.child_contexts = std::vector<std::string>{"c1", "c2"};
  md::MetadataRecord rec{"ctx", 1, qor::did::DID("did:dht:s"), 1700, s, o, util::Bytes(64, 5)};
  put("context_records", "metadata-named", must(record::to_msgpack(rec)));
  put("context_records", "metadata-positional", must(record::to_msgpack(rec, {record::Form::Positional})));
  put("context_records", "metadata-json", must(record::to_json_string(rec)));
  put("context_records", "snapshot-json", must(record::to_json_string(md::MetadataSnapshot{s, o})));

  auto ext = must(gce::for_root(std::string(64, 'a'), "did:dht:creator", params::ContextMode::Encrypted,
                                params::GovernanceModel{}, params::CeilingPolicy::Immutable,
                                roles::CapabilityCeiling::make({roles::capability::MessagesRead{}})));
  ext.parent_context_ids = {std::string(64, '1'), std::string(64, '2')};
  ext.parent_governance_hash = gce::Digest{};
  ext.parent_governance_hash->fill(0x42);
  put("context_records", "extension-canonical", must(gce::to_canonical_bytes(ext)));
  put("context_records", "extension-named", must(record::to_msgpack(ext)));

  ctx::membership::MembershipState members;
  members.add_member("did:dht:alice", "admin", {});
  members.add_member("did:dht:bob", "member", {});
  (void)members.next_sequence_number("did:dht:bob");
  put("context_records", "membership", must(record::to_msgpack(members)));
  put("context_records", "close-extend", must(record::to_msgpack(ctx::close::IncompleteVerificationPolicy{
                                              ctx::close::ExtendWindow{3600}})));
  put("context_records", "close-proceed-json",
      must(record::to_json_string(ctx::close::IncompleteVerificationPolicy{ctx::close::Proceed{}})));
}

// Every template's parameters, one filled further in every form, an
// automatic-acceptance policy, and a signed invitation bundle carrying them.
void context_params_seeds() {
  namespace params = qor::protocol::context::params;
  namespace tmpl = qor::protocol::context::templates;
  namespace ib = qor::protocol::context::invitation_bundle;
  for (std::uint8_t i = 0; i < params::TEMPLATE_COUNT; ++i) {
    auto p = tmpl::template_params(static_cast<params::TemplateId>(i));
    put("context_params", "template-" + std::to_string(i), must(record::to_msgpack(p)));
  }
  auto p = tmpl::template_params(params::TemplateId::PaidService);
  p.ttl = params::Duration{3600, 500'000'000};
  p.max_chain_depth = 4;
  p.session_cap = 10;
  p.min_protocol_version = std::pair<std::uint8_t, std::uint8_t>{1, 2};
  p.incomplete_verification_policy = qor::protocol::context::close::ExtendWindow{600};
  put("context_params", "filled-positional", must(record::to_msgpack(p, {record::Form::Positional})));
  put("context_params", "filled-json", must(params::to_json_text(p)));
  put("context_params", "auto-accept-json", must(record::to_json_string(qor::protocol::context::policy::AutoAcceptPolicy{})));

  ib::InvitationBundle b;
  b.context_id = std::string(64, 'a');
  b.creator_did = "did:dht:creator";
  b.relay_urls = {"wss://r1"};
  b.welcome_message = {1, 2, 3};
  std::array<std::uint8_t, 32> key{};
  key.fill(4);
  b.key_material.context_metadata_key = ib::MetadataKey(key);
  b.key_material.sender_key_seed = util::SecretBytes(util::Bytes(32, 5));
  b.context_params = tmpl::template_params(params::TemplateId::GroupDiscussion);
  qor::protocol::context::metadata::OperationalMetadata facts;
  facts.member_count = 3;
  b.metadata_snapshot = ib::build_metadata_snapshot(b.context_params, facts);
  auto signer = must(primitives::ed25519_from_seed(util::Bytes(32, 6)));
  (void)b.sign(signer.secret.view());
  put("context_params", "bundle", must(b.to_wire_bytes()));
}

}  // namespace seeds
