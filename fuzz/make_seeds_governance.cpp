// Seeds of roles, context parameters, capability tokens, the economy and governance.
#include "make_seeds.h"

#include "protocol/economy/budget.h"
#include "protocol/economy/economic_policy.h"
#include "protocol/economy/message_pricing.h"
#include "protocol/economy/rate_limit.h"
#include "protocol/economy/velocity.h"
#include "protocol/governance/action.h"
#include "protocol/governance/checkpoint.h"
#include "protocol/governance/engine_state.h"
#include "protocol/governance/mls_integration.h"
#include "protocol/governance/proposal.h"
#include "protocol/governance/pruning.h"
#include "protocol/governance/records.h"
#include "protocol/params/consequence_config.h"
#include "protocol/params/governance_model.h"
#include "protocol/params/migration_source.h"
#include "protocol/params/projection.h"
#include "protocol/params/template_id.h"
#include "protocol/params/visibility.h"
#include "protocol/roles/ceiling.h"
#include "protocol/roles/state.h"
#include "protocol/ucan/caveats.h"
#include "protocol/ucan/nonce.h"
#include "protocol/ucan/token.h"

namespace seeds {

// A role table as a context creates it, with a member given a role and a
// suspension, in every form; its records; capability texts.
void roles_seeds() {
  namespace ro = qor::protocol::context::roles;
  qor::clock::ManualClock clock(1'700'000'000'000);
  auto ceiling = ro::default_ceiling();
  ceiling.capabilities.insert(ro::capability::Custom{{"x:y"}});
  auto state = ro::ContextRoleState::make(
      "ctx-1", "did:dht:alice", ceiling,
      {{"billing", {ro::capability::OutletCall{{"billing"}}, ro::capability::Custom{{"x:y"}}}}}, clock);
  if (!state) std::exit(1);
  state->members.insert("did:dht:bob");
  if (!state->system_assign_role("did:dht:bob", "billing", clock)) std::exit(1);
  ro::Capability read{ro::capability::MessagesRead{}};
  state->suspend_capabilities("did:dht:bob", std::span(&read, 1));
  put("roles", "state-named", must(record::to_msgpack(*state)));
  put("roles", "state-positional", must(record::to_msgpack(*state, {record::Form::Positional})));
  put("roles", "state-json", must(record::to_json_string(*state)));
  put("roles", "ceiling", must(record::to_msgpack(state->ceiling)));
  for (const auto& [member, assignment] : state->assignments) {
    put("roles", "assignment", must(record::to_msgpack(assignment)));
    break;
  }
  for (const auto& [name, definition] : state->role_definitions) {
    put("roles", "definition-" + name, must(record::to_msgpack(definition)));
  }
  for (const char* text : {"messages:read", "outlet:call:orders", "custom:badge", "msg:read"}) {
    std::string name = text;
    std::replace(name.begin(), name.end(), ':', '-');
    put("roles", "capability-" + name, std::string_view(text));
  }
}

// The value types of a context's parameters in both MessagePack forms and
// JSON: each governance case, a mixed visibility policy, a projection policy
// with overrides, a migration source, a consequence setting, template ids.
void params_seeds() {
  namespace pa = qor::protocol::context::params;
  auto all_forms = [](const std::string& name, const auto& value) {
    put("params", name + "-named", must(record::to_msgpack(value)));
    put("params", name + "-positional", must(record::to_msgpack(value, {record::Form::Positional})));
    put("params", name + "-json", must(record::to_json_string(value)));
  };
  using D = qor::did::DID;
  all_forms("single-admin", pa::GovernanceModel{});
  all_forms("threshold", pa::GovernanceModel(pa::GovernanceModel::Threshold{2, {D::from("did:dht:a"), D::from("did:dht:b")}}));
  all_forms("majority", pa::GovernanceModel(pa::GovernanceModel::Majority{{D::from("did:dht:a")}}));
  all_forms("unanimity", pa::GovernanceModel(pa::GovernanceModel::Unanimity{}));
  pa::MetadataVisibilityPolicy visibility;
  visibility.name = pa::FieldVisibility::MemberOnly;
  all_forms("visibility", visibility);
  all_forms("projection", pa::ProjectionPolicy{pa::ProjectionRule::Gated,
                                               {{D::from("did:dht:a"), pa::ProjectionRule::AuthorChoice}}});
  pa::MigrationSource migration{"ctx-1", {}};
  migration.proposal_id[31] = 0xFF;
  all_forms("migration", migration);
  all_forms("consequence", pa::ConsequenceConfig{true});
  all_forms("template", pa::TemplateId::HandleRegistry);
  put("params", "template-older-name", std::string_view("\"qor:template/discovery-context\""));
}

// Tokens as peers present them: a root grant with caveats, and a delegated
// one naming its parent; caveats alone; a parent and child schema pair.
void capability_token_seeds() {
  namespace uc = qor::protocol::crypto::ucan;
  namespace cv = qor::protocol::trust::caveats;
  qor::clock::ManualClock clock(1'700'000'000'000);
  auto alice = primitives::ed25519_generate();
  auto bob = primitives::ed25519_generate();
  cv::InvocationCaveats caveats;
  caveats.valid_from = 1'699'990'000;
  caveats.valid_until = 1'700'090'000;
  caveats.hours_of_day = 0x00FFFF00;
  caveats.max_calls = 10;
  caveats.input_schema = nlohmann::json::parse(R"({"type":"object","properties":{"q":{"type":"string"}},"required":["q"]})");
  caveats.allowed_adapters = std::vector<std::string>{"http"};
  uc::UcanPayload root;
  root.iss = "did:dht:alice";
  root.aud = "did:dht:bob";
  root.exp = 1'700'003'600;
  root.nnc = uc::nonce::generate_nonce(clock);
  root.att = {{"qor:ctx:ctx-1/outlet/orders:call", "call"}, {"qor:ctx:ctx-1/messages:read", "read"}};
  root.fct = nlohmann::json{{"qor_key_scope", "#active"}};
  root.nb = caveats;
  auto root_text = must(uc::encode_signed(uc::UcanHeader::make(), root, alice.secret.view()));
  put("capability_tokens", "root", root_text);
  uc::UcanPayload child = root;
  child.iss = "did:dht:bob";
  child.aud = "did:dht:carol";
  child.nbf = 1'699'999'000;
  child.nnc = uc::nonce::generate_nonce(clock);
  child.att = {{"qor:ctx:ctx-1/outlet/orders:call", "call"}};
  child.prf = {uc::proof_id(root_text)};
  child.fct.reset();
  put("capability_tokens", "delegated", must(uc::encode_signed(uc::UcanHeader::with_kid("#agent"), child, bob.secret.view())));
  put("capability_tokens", "caveats", must(record::to_json_string(caveats)));
  put("capability_tokens", "schemas",
      std::string(R"({"type":"object","properties":{"q":{"type":"string"}},"additionalProperties":false})") + "\n" +
          R"({"type":"object","properties":{"q":{"type":"string","maxLength":8}},"required":["q"],"additionalProperties":false})");
}

// Economy state as snapshots and parameters carry it.
void economy_seeds() {
  namespace ty = qor::protocol::economy::types;
  namespace as = qor::protocol::economy::antispam;
  ty::EconomicPolicy policy;
  policy.cost_schedule.currency = ty::CurrencyCode::from_text("EUR");
  policy.cost_schedule.per_message = ty::Amount(5);
  policy.cost_schedule.per_join = ty::Amount(100);
  policy.payment_adapters = {"stripe"};
  policy.payee = "did:dht:payee";
  ty::PricingFormula formula{ty::Amount(2), {}, ty::Amount(1000), ty::Amount(1)};
  formula.variables.push_back(ty::LinearVariable{ty::PricingMetric::MemberCount, ty::Coefficient(-1500)});
  formula.variables.push_back(ty::StepVariable{ty::PricingMetric::SenderVelocity, {{10, ty::Amount(5)}, {50, ty::Amount(50)}}});
  policy.pricing_formula = formula;
  put("economy", "policy-named", must(record::to_msgpack(policy)));
  put("economy", "policy-positional", must(record::to_msgpack(policy, {record::Form::Positional})));
  put("economy", "policy-json", must(record::to_json_string(policy)));
  auto pricing = as::ContextMessagePricingConfig::defaults();
  put("economy", "pricing-named", must(record::to_msgpack(pricing)));
  put("economy", "pricing-json", must(record::to_json_string(pricing)));
  qor::protocol::economy::budget::MemberBudgetTracker budgets;
  budgets.grant(qor::did::DID::from("did:dht:a"), ty::Amount(100));
  if (!budgets.record_spend(qor::did::DID::from("did:dht:a"), ty::Amount(40))) std::exit(1);
  put("economy", "budgets", must(record::to_msgpack(budgets)));
  as::BucketSnapshot buckets{{"did:dht:a", {5'000, 1'699'999'990}}, {"did:dht:b", {10'000, 1'700'000'000}}};
  put("economy", "buckets", must(record::to_msgpack(buckets)));
  as::VelocitySnapshot velocity{{"did:dht:a", {1'699'999'950, 1'699'999'999, 1'700'000'000}}};
  put("economy", "velocity", must(record::to_msgpack(velocity)));
}

// Governance records as contexts store them.
void governance_seeds() {
  namespace gv = qor::protocol::context::governance;
  gv::CheckpointInput input;
  input.checkpoint_seq = 3;
  input.merkle_root.fill(0x11);
  input.event_count = 120;
  input.last_event_hash.fill(0x22);
  input.creator_did = qor::did::DID::from("did:dht:alice");
  input.creator_signature = Bytes(64, 0x33);
  gv::CosignatureRequirement req{false, {qor::did::DID::from("did:dht:bob")}, 1};
  auto checkpoint = gv::create_checkpoint(input, 1'700'000'000, req);
  gv::CosignedCheckpoint cosig;
  cosig.signer_did = qor::did::DID::from("did:dht:bob");
  cosig.signature = Bytes(64, 0x44);
  checkpoint.cosignatures.push_back(cosig);
  put("governance_records", "checkpoint-named", must(record::to_msgpack(checkpoint)));
  put("governance_records", "checkpoint-positional", must(record::to_msgpack(checkpoint, {record::Form::Positional})));
  put("governance_records", "checkpoint-json", must(gv::checkpoint_to_json(checkpoint)));
  gv::PruningPolicy policy;
  policy.time_based = gv::TimeBasedPolicy{gv::MIN_RETENTION_SECS};
  policy.size_based = gv::SizeBasedPolicy{150, 1 << 20};
  policy.event_type_retention = {30'000, 10'000};
  put("governance_records", "policy-named", must(record::to_msgpack(policy)));
  put("governance_records", "policy-json", must(record::to_json_string(policy)));
  gv::mls_integration::EpochCoordinator coordinator;
  std::array<std::uint8_t, 32> id{};
  id.fill(0x55);
  if (!coordinator.record_coordination(id, 5, 6, gv::mls_integration::MlsOperation{gv::mls_integration::AddMember{"did:dht:carol", "member"}}, 1'700'000'200))
    std::exit(1);
  put("governance_records", "coordination", must(record::to_msgpack(coordinator.records())));
  gv::SignedVote vote{qor::did::DID::from("did:dht:bob"), gv::VoteType::Reject, 1'700'000'300, Bytes(64, 0x66)};
  put("governance_records", "vote-positional", must(record::to_msgpack(vote, {record::Form::Positional})));
  gv::ProposalStatus status =
      gv::ProposalStatus::Rejected{gv::RejectionReason::UnanimityBroken{qor::did::DID::from("did:dht:bob")}};
  put("governance_records", "status-named", must(record::to_msgpack(status)));
  gv::DeadlockJustification justification{{qor::did::DID::from("did:dht:carol")},
                                          {{qor::did::DID::from("did:dht:carol"), 3}}, 1'700'000'400};
  put("governance_records", "justification-json", must(record::to_json_string(justification)));
  gv::GovernanceModelConfig config = gv::GovernanceModelConfig::Threshold{{qor::did::DID::from("did:dht:bob")}, 1, 86'400};
  put("governance_records", "model-config-positional", must(record::to_msgpack(config, {record::Form::Positional})));
  gv::ConflictResolution resolution = gv::ConflictResolution::AcceptProposal{id};
  put("governance_records", "resolution-named", must(record::to_msgpack(resolution)));

  // Engine states of the four models, each holding a pending proposal with
  // votes and a decided one.
  using qor::did::DID;
  const std::vector<DID> voters = {DID::from("did:dht:alice"), DID::from("did:dht:bob"), DID::from("did:dht:carol")};
  auto proposal = [&](std::uint8_t b, gv::ProposalStatus st) {
    gv::GovernanceProposal p;
    p.proposal_id.fill(b);
    p.context_id = "ctx";
    p.proposer_did = voters[0];
    p.action = gv::action::ExtendTtl{3'600};
    p.status = std::move(st);
    p.created_at = 1'700'000'000;
    p.voting_deadline = 1'700'086'400;
    p.approvals.push_back(gv::SignedVote{voters[0], gv::VoteType::Approve, 1'700'000'000, Bytes(64, b)});
    p.rejections.push_back(gv::SignedVote{voters[2], gv::VoteType::Reject, 1'700'000'010, Bytes(64, 0x77)});
    p.created_at_epoch = 2;
    return p;
  };
  const std::pair<const char*, gv::GovernanceModelConfig> configs[] = {
      {"single-admin", gv::GovernanceModelConfig::SingleAdmin{voters[0]}},
      {"threshold", gv::GovernanceModelConfig::Threshold{voters, 2, 86'400}},
      {"majority", gv::GovernanceModelConfig::Majority{86'400, 5'000}},
      {"unanimity", gv::GovernanceModelConfig::Unanimity{172'800}},
  };
  for (const auto& [name, cfg] : configs) {
    gv::GovernanceEngineState state{cfg, voters, {proposal(0x10, gv::ProposalStatus::Pending{}),
                                                  proposal(0x20, gv::ProposalStatus::Approved{})}};
    put("governance_records", std::string("engine-") + name + "-named", must(record::to_msgpack(state)));
    put("governance_records", std::string("engine-") + name + "-positional",
        must(record::to_msgpack(state, {record::Form::Positional})));
  }
}

// Governance actions of several kinds, alone, as a list and inside a proposal.
void governance_action_seeds() {
  namespace gv = qor::protocol::context::governance;
  namespace act = gv::action;
  using qor::did::DID;
  gv::PruningPolicy policy;
  policy.time_based = gv::TimeBasedPolicy{gv::MIN_RETENTION_SECS};
  std::vector<gv::GovernanceAction> actions{
      act::AddMember{DID::from("did:dht:carol"), "member"},
      act::RemoveMember{DID::from("did:dht:carol"), std::string("spam")},
      act::ChangeRole{DID::from("did:dht:carol"), "moderator"},
      act::CloseContext{std::nullopt},
      act::ModifyPruningPolicy{policy},
      act::ResolveConflict{gv::ProposalId{}, gv::ProposalId{}, gv::ConflictResolution::InvalidateBoth{}},
      act::ApproveSpend{DID::from("did:dht:carol"), qor::protocol::economy::types::Amount(250), "hosting"},
      act::ProposeContextMigration{{}, "move", 86'400, true},
      act::PromoteContext{},
  };
  put("governance_actions", "actions-named", must(record::to_msgpack(actions)));
  put("governance_actions", "actions-positional", must(record::to_msgpack(actions, {record::Form::Positional})));
  for (std::size_t i = 0; i < actions.size(); ++i) {
    put("governance_actions", "action-" + std::to_string(i) + "-json", must(record::to_json_string(actions[i])));
  }
  gv::GovernanceProposal proposal;
  proposal.proposal_id.fill(0x66);
  proposal.context_id = std::string(64, 'a');
  proposal.proposer_did = DID::from("did:dht:alice");
  proposal.action = actions[1];
  proposal.status = gv::ProposalStatus::Rejected{gv::RejectionReason::MajorityRejected{}};
  proposal.created_at = 1'700'000'000;
  proposal.voting_deadline = 1'700'086'400;
  proposal.approvals.push_back(gv::SignedVote{DID::from("did:dht:bob"), gv::VoteType::Approve, 1'700'000'100, Bytes(64, 0x77)});
  proposal.created_at_epoch = 4;
  put("governance_actions", "proposal-named", must(record::to_msgpack(proposal)));
  put("governance_actions", "proposal-positional", must(record::to_msgpack(proposal, {record::Form::Positional})));
  put("governance_actions", "proposal-json", must(record::to_json_string(proposal)));
}

}  // namespace seeds
