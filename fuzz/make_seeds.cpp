// Writes the seed corpora of the fuzz targets: small well-formed inputs made
// with the project's own encoders, a fixed random source, and a few entries
// of the published test vectors. Run through fuzz/make_corpus; the output is
// the same on every run, so regenerating changes nothing unless code did.
//   fuzz_make_seeds OUT_DIR        (one folder per target below OUT_DIR)
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bytes/hex.h"
#include "did/did.h"
#include "did/document.h"
#include "event_log/checkpoint.h"
#include "event_log/event.h"
#include "fuzz_record.h"
#include "fuzz_support.h"
#include "hpke/hpke.h"
#include "key_file_fixture.h"
#include "mls/credential/credential.h"
#include "mls/credential/memory_keys.h"
#include "mls/group/ratchet.h"
#include "mls_fixture.h"
#include "qor_mls_fixture.h"
#include "platform/file_key_custody.h"
#include "platform/store_value.h"
#include "primitives/primitives.h"
#include "protocol/crypto/access_keys.h"
#include "protocol/crypto/broadcast.h"
#include "protocol/crypto/key_messages.h"
#include "protocol/envelope/outer.h"
#include "protocol/economy/budget.h"
#include "protocol/economy/economic_policy.h"
#include "protocol/economy/message_pricing.h"
#include "protocol/economy/rate_limit.h"
#include "protocol/economy/velocity.h"
#include "protocol/params/consequence_config.h"
#include "protocol/params/governance_model.h"
#include "protocol/params/migration_source.h"
#include "protocol/params/projection.h"
#include "protocol/params/template_id.h"
#include "protocol/params/visibility.h"
#include "protocol/governance/action.h"
#include "protocol/governance/checkpoint.h"
#include "protocol/governance/engine_state.h"
#include "protocol/governance/mls_integration.h"
#include "protocol/governance/pruning.h"
#include "protocol/governance/proposal.h"
#include "protocol/governance/records.h"
#include "protocol/provenance/provenance.h"
#include "participation_case.h"
#include "protocol/context_params/auto_accept.h"
#include "protocol/context_params/templates.h"
#include "protocol/invitation/bundle.h"
#include "protocol/invitation/metadata_snapshot.h"
#include "protocol/context/close_policy.h"
#include "protocol/context/group_context_extension.h"
#include "protocol/context/membership.h"
#include "protocol/context/metadata.h"
#include "protocol/participation/sybil_policy.h"
#include "protocol/outlets/interface.h"
#include "protocol/outlets/receipt.h"
#include "protocol/outlets/registration.h"
#include "protocol/roles/ceiling.h"
#include "protocol/roles/state.h"
#include "protocol/ucan/caveats.h"
#include "protocol/ucan/nonce.h"
#include "protocol/ucan/token.h"
#include "protocol/trust/aggregate.h"
#include "protocol/trust/attestation.h"
#include "protocol/trust/challenge.h"
#include "protocol/trust/threshold.h"
#include "transport/protocol/protocol.h"

namespace fs = std::filesystem;
using util::Bytes;
using util::ByteView;

namespace {

fs::path out_root;

void put(const std::string& target, const std::string& name, ByteView bytes) {
  fs::create_directories(out_root / target);
  fuzzing::write_file(out_root / target / ("seed-" + name), bytes);
}
void put(const std::string& target, const std::string& name, std::string_view text) {
  put(target, name, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
template <class T, class E>
T must(tl::expected<T, E> v) {
  if (!v) {
    std::cerr << "seed encoding failed\n";
    std::exit(1);
  }
  return std::move(*v);
}
Bytes with_selector(std::uint8_t s, ByteView b) {
  Bytes out{s};
  out.insert(out.end(), b.begin(), b.end());
  return out;
}
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const primitives::Ed25519KeyPair& signer_key() {
  static const auto k = *primitives::ed25519_from_seed(Bytes(32, 0x77));
  return k;
}
std::array<std::uint8_t, 64> sign64(ByteView digest) {
  auto s = primitives::ed25519_sign(signer_key().secret.view(), digest);
  std::array<std::uint8_t, 64> out{};
  std::copy(s->begin(), s->end(), out.begin());
  return out;
}

fuzzing::Sample sample() {
  fuzzing::Sample s;
  s.text = "hello";
  s.kind = fuzzing::Kind::Second;
  s.list = {"a", "b"};
  s.maybe = "m";
  s.choice = fuzzing::Named{{"n"}};
  s.small = -3;
  s.ratio = 0.5;
  s.hash[0] = 1;
  s.blob = {1, 2, 3};
  s.bounded = "bounded";
  s.upstream = "up";
  s.members = {"x", "y"};
  s.grants = {{"g", {"r"}}};
  s.counts = {{"c", 7}};
  return s;
}

void codec_seeds() {
  auto s = sample();
  put("msgpack_reader", "sample-named", must(record::to_msgpack(s)));
  put("msgpack_reader", "sample-positional", must(record::to_msgpack(s, {record::Form::Positional})));
  put("msgpack_reader", "sample-bin", must(record::to_msgpack(s, {record::Form::Named, true})));
  put("json_reader", "sample-json", *record::to_json_string(s));
  qor::protocol::provenance::DataProvenance prov;
  prov.source_context = "ctx";
  prov.counterparties = {qor::did::DID::from("did:dht:a")};
  prov.purpose = "purpose";
  prov.discovery_method = qor::protocol::provenance::Registry{{"reg"}};
  prov.chain_depth = 2;
  prov.chain_path = std::vector<std::string>{"a", "b"};
  prov.payment_amount = 5;
  prov.payment_receipt_id = std::array<std::uint8_t, 32>{1};
  put("msgpack_reader", "provenance-named", must(record::to_msgpack(prov)));
  put("msgpack_reader", "provenance-positional", must(record::to_msgpack(prov, {record::Form::Positional})));
  for (auto name : {"arrays", "french", "structures", "unicode", "values", "weird"})
    put("json_reader", std::string("jcs-") + name,
        read_text(fs::path(QOR_TEST_VECTORS) / "jcs" / "input" / (std::string(name) + ".json")));
}

void did_seeds() {
  auto did = qor::did::did_from_ed25519_public_key(qor::did::PublicKey{1, 2, 3});
  put("did", "canonical", did.as_str());
  put("did", "active", "#active");
  put("did", "agent", "#agent");
  put("did", "other-method", "did:key:z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK");
  auto id_key = *primitives::ed25519_from_seed(Bytes(32, 1));
  auto active = *primitives::ed25519_from_seed(Bytes(32, 2));
  auto agent = *primitives::ed25519_from_seed(Bytes(32, 3));
  put("did", "multibase-key", qor::did::multibase_encode(active.public_key));
  auto doc = qor::did::DidDocument::create(did.as_str(), id_key.public_key, active.public_key,
                                           std::array<std::uint8_t, 32>{7});
  put("did", "document", doc.to_json());
  auto full = qor::did::DidDocument::create_with_agent_key(did.as_str(), id_key.public_key, active.public_key,
                                                           std::array<std::uint8_t, 32>{7},
                                                           ByteView(agent.public_key));
  (void)full.add_relay_service("wss://relay.example/qor/v1");
  full.set_also_known_as("alias");
  full.retire_active_key(agent.public_key, 1);
  put("did", "document-full", full.to_json());
  put("did", "document-msgpack", must(record::to_msgpack(full)));
  put("did", "document-positional", must(record::to_msgpack(doc, {record::Form::Positional})));
}

void envelope_seeds() {
  namespace env = qor::protocol::envelope;
  auto outer = env::outer::create_outer_envelope(Bytes(32, 1), Bytes(32, 2), 3600, Bytes(40, 3));
  put("envelope", "outer", must(outer->to_bytes()));
  auto bare = env::outer::create_outer_envelope(Bytes(32, 1), std::nullopt, 60, Bytes(8, 3));
  put("envelope", "outer-no-hint", must(bare->to_bytes()));

  env::inner::InnerEnvelopeParams p;
  p.context_id = "ctx";
  auto did = qor::did::did_from_ed25519_public_key(qor::did::PublicKey{});
  p.sender_did = did.as_str();
  Bytes payload = util::to_bytes("payload");
  p.payload = payload;
  p.epoch = 1;
  p.generation = 2;
  p.sequence = 3;
  p.timestamp = 4;
  auto signer = [](ByteView d) -> tl::expected<std::array<std::uint8_t, 64>, std::string> { return sign64(d); };
  auto inner = env::inner::sign_inner_envelope(p, signer);
  put("envelope", "inner", must(env::inner::to_bytes(*inner)));
  p.provenance = env::inner::Provenance{"source", std::string("upstream")};
  p.message_type = env::inner::MessageType::KeyDistribution;
  auto with_prov = env::inner::sign_inner_envelope(p, signer);
  with_prov->extensions.push_back({"x-extra", msgpack::Value(std::uint64_t{5})});
  put("envelope", "inner-provenance", must(env::inner::to_bytes(*with_prov)));
}

void sender_key_seeds() {
  namespace ck = qor::protocol::crypto;
  namespace bc = ck::sender_keys::broadcast;
  namespace km = ck::sender_keys::key_protocol_verify;
  namespace ak = ck::access_keys;
  bc::BroadcastKey key(std::array<std::uint8_t, 32>{9}, 1, "did:author");
  auto signer = [](ByteView d) -> tl::expected<bc::Signature64, std::string> { return sign64(d); };
  auto env = bc::seal_broadcast(key, util::to_bytes("content"), bc::Nonce12{1}, "ctx", 1, 2, std::nullopt, signer);
  put("sender_keys", "broadcast", must(bc::encode_broadcast_envelope(*env)));
  put("sender_keys", "broadcast-positional", must(record::to_msgpack(*env, {record::Form::Positional})));
  qor::protocol::provenance::DataProvenance prov;
  prov.source_context = "src";
  prov.purpose = "why";
  auto env2 = bc::seal_broadcast(key, util::to_bytes("c2"), bc::Nonce12{2}, "ctx", 2, 3, prov, signer);
  put("sender_keys", "broadcast-provenance", must(bc::encode_broadcast_envelope(*env2)));

  km::SenderKeyEpochAdvance adv{"did:s", 4, qor::did::SigningKeyId::Agent, {}};
  put("sender_keys", "epoch-advance", must(km::SenderKeyDistributionMessage(adv).to_bytes()));
  km::SenderKeyRequest req{"did:r", "did:s", 4, {1}, {2}, 5, {}};
  put("sender_keys", "key-request", must(km::SenderKeyDistributionMessage(req).to_bytes()));
  km::SenderKeyResponse resp{"did:s", 4, {3}, {4}, {5}};
  put("sender_keys", "key-response", must(km::SenderKeyDistributionMessage(resp).to_bytes()));
  km::BlockNotification block{"block", "did:a", "did:b", qor::did::SigningKeyId::Active, 6, {}};
  put("sender_keys", "block", must(km::SenderKeyDistributionMessage(block).to_bytes()));

  ak::AccessKey member(std::array<std::uint8_t, 32>{}, "context", "did:member", 0);
  put("sender_keys", "access-key", must(record::to_msgpack(member)));
  auto wrapped = ak::wrap_content(util::to_bytes("secret"), {{"did:member", member}}, "context", "did:author", 1, 2);
  put("sender_keys", "wrapped-content", must(record::to_msgpack(*wrapped)));
  put("sender_keys", "wrapped-content-bin", must(record::to_msgpack(*wrapped, {record::Form::Positional, true})));
}

void hpke_seeds() {
  auto kp = hpke::derive_key_pair(Bytes(32, 0x33));
  for (int i = 0; i < 3; ++i) {
    Bytes aad(static_cast<std::size_t>(i * 5), 0xA0);
    Bytes info(static_cast<std::size_t>(i * 3), 0xB0);
    auto sealed = hpke::seal_base(kp->public_key, info, aad, Bytes(static_cast<std::size_t>(i * 20), 0xC0));
    Bytes in = sealed->enc;
    in.push_back(static_cast<std::uint8_t>(aad.size()));
    in.insert(in.end(), aad.begin(), aad.end());
    in.push_back(static_cast<std::uint8_t>(info.size()));
    in.insert(in.end(), info.begin(), info.end());
    in.insert(in.end(), sealed->ct.begin(), sealed->ct.end());
    if (!hpke::open_base(sealed->enc, kp->private_key.view(), info, aad, sealed->ct)) std::exit(1);
    put("hpke", "sealed-" + std::to_string(i), in);
  }
}

void mls_seeds() {
  // Published messages: the first two suites' entries.
  auto vectors = nlohmann::json::parse(read_text(fs::path(QOR_TEST_VECTORS) / "mls" / "messages.json"));
  const std::map<std::string, std::uint8_t> selector = {
      {"mls_welcome", 0}, {"mls_group_info", 0}, {"mls_key_package", 0}, {"public_message_application", 0},
      {"public_message_proposal", 0}, {"public_message_commit", 0}, {"private_message", 0},
      {"ratchet_tree", 4}, {"commit", 7}, {"group_secrets", 7}};
  for (std::size_t i = 0; i < 2 && i < vectors.size(); ++i)
    for (const auto& [name, sel] : selector) {
      auto bytes = util::hex_decode(vectors[i][name].get<std::string>());
      if (bytes) put("mls_decode", "vector" + std::to_string(i) + "-" + name, with_selector(sel, *bytes));
    }

  auto fx = fuzzing::make_mls_fixture();
  auto& kp = fx.bob_key_package.key_package;
  put("mls_decode", "key-package", with_selector(1, mls::tls::encode(kp)));
  put("mls_decode", "welcome", with_selector(2, mls::tls::encode(std::get<mls::Welcome>(fx.welcome.message))));
  put("mls_decode", "group-info", with_selector(3, mls::tls::encode(fx.alice.group_info())));
  put("mls_decode", "ratchet-tree", with_selector(4, mls::encode_ratchet_tree(fx.alice.tree())));
  put("mls_decode", "group-state", with_selector(5, fx.bob_state));
  put("mls_decode", "leaf-node", with_selector(6, mls::tls::encode(kp.leaf_node)));

  // Each message must open for Bob as the target restores him, or the seed
  // would only exercise the refusal paths.
  auto put_for_bob = [&](const std::string& name, const mls::MlsMessage& m) {
    auto bob = mls::Group::deserialize(fx.bob_state);
    if (!bob || !bob->process(m, 1'700'000'000)) {
      std::cerr << "mls_group seed " << name << " does not open for the fixed group\n";
      std::exit(1);
    }
    put("mls_group", name, mls::tls::encode(m));
  };
  put("mls_group", "welcome", mls::tls::encode(fx.welcome));
  Bytes reordered;
  for (int i = 0; i < 3; ++i) {
    auto m = fx.alice.encrypt_application(Bytes(static_cast<std::size_t>(i * 10 + 1), 0x61), Bytes(2, 0x62));
    put_for_bob("application-" + std::to_string(i), *m);
    auto b = mls::tls::encode(*m);
    reordered.insert(reordered.begin(), b.begin(), b.end());
  }
  put("mls_group", "applications-reversed", reordered);
  auto update = fx.alice.propose_update({});
  put_for_bob("proposal-update", *update);
  auto commit = fx.alice.commit({});
  put_for_bob("commit", commit->commit);
  // Sequences: the proposal then the commit that takes it by reference, and
  // application messages out of order.
  Bytes sequence = mls::tls::encode(*update);
  auto commit_bytes = mls::tls::encode(commit->commit);
  sequence.insert(sequence.end(), commit_bytes.begin(), commit_bytes.end());
  put("mls_group", "proposal-then-commit", sequence);
  put("mls_group", "group-info", mls::tls::encode(commit->group_info));
  fx.alice.discard_pending_commit();
}

void qor_mls_seeds() {
  namespace qc = qor::mls::credential;
  auto did = qor::did::did_from_ed25519_public_key(qor::did::PublicKey{5}).as_str();
  auto cred = qc::QorCredential::create(did, std::string("token"), qor::did::SigningKeyId::Agent);
  auto cred_bytes = must(cred->to_bytes());
  put("qor_mls", "credential", cred_bytes);
  put("qor_mls", "credential-named", must(record::to_msgpack(*cred)));
  auto plain = qc::QorCredential::create(did, std::nullopt, qor::did::SigningKeyId::Active);
  put("qor_mls", "credential-plain", must(plain->to_bytes()));
  qc::InMemoryMemberKeys keys;
  (void)keys.add(did, qor::did::SigningKeyId::Active, Bytes(32, 6));
  auto bound = qc::bind_credential(*plain, Bytes(32, 7), keys);
  if (!bound) std::exit(1);
  put("qor_mls", "credential-bound", must(bound->to_bytes()));

  auto suite = mls::CipherSuite::default_suite();
  auto signer = suite.generate_signature_key_pair();
  mls::LeafNodeOptions options;
  options.capabilities.extensions = {0xFF01, 0xFF02};
  options.extensions = {mls::Extension{0xFF01, Bytes(32, 0xAB)}, mls::Extension{0xFF02, util::to_bytes("{}")}};
  auto kp = mls::create_key_package(suite, mls::Credential::basic(cred_bytes), signer, options);
  if (!kp) std::exit(1);
  put("qor_mls", "key-package", mls::tls::encode(kp->key_package));
}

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

// Group-layer message sequences for Bob of the fixed group, each message
// behind a two-byte length. Every message must be read by Bob, or the seed
// would only exercise the refusal paths.
void qor_mls_decrypt_seeds() {
  namespace g = qor::mls::group;
  namespace e = qor::mls::encrypt;
  auto seed = [](const std::string& name, auto&& make) {
    auto fx = fuzzing::make_qor_mls_fixture();
    std::vector<Bytes> messages = make(*fx);
    auto bob = fuzzing::load_bob(*fx);
    Bytes framed;
    for (const auto& m : messages) {
      if (!e::decrypt_with_sender_did(bob, m, fx->clock)) {
        std::cerr << "qor_mls_decrypt seed " << name << " is not read by the fixed group\n";
        std::exit(1);
      }
      framed.push_back(static_cast<std::uint8_t>(m.size() >> 8));
      framed.push_back(static_cast<std::uint8_t>(m.size()));
      framed.insert(framed.end(), m.begin(), m.end());
    }
    put("qor_mls_decrypt", name, framed);
  };
  auto app = [](fuzzing::QorMlsFixture& fx, std::string_view text) {
    auto m = fuzzing::must_ok(e::encrypt(fx.alice, util::as_bytes(text)));
    return fuzzing::must_ok(e::serialize_ciphertext(m));
  };
  seed("applications", [&](fuzzing::QorMlsFixture& fx) {
    return std::vector<Bytes>{app(fx, "one"), app(fx, "two"), app(fx, std::string(300, 'x'))};
  });
  seed("add-then-application", [&](fuzzing::QorMlsFixture& fx) {
    Bytes commit;
    fuzzing::fixture_invite(fx, "carol", &commit);
    return std::vector<Bytes>{commit, app(fx, "after the add")};
  });
  seed("update-then-application", [&](fuzzing::QorMlsFixture& fx) {
    g::WrappingKey key;
    key.fill(0xA2);
    auto update = fuzzing::must_ok(qor::mls::ratchet::propose_update_with_wrapping_key(fx.alice, key));
    return std::vector<Bytes>{::mls::tls::encode(update), app(fx, "after the update")};
  });
  seed("remove-bob", [&](fuzzing::QorMlsFixture& fx) {
    auto removed = fuzzing::must_ok(g::remove_member(fx.alice, 1));
    return std::vector<Bytes>{::mls::tls::encode(removed.commit)};
  });
}

template <class T>
void trust_record(const std::string& name) {
  T value{};
  put("trust_records", name + "-named", must(record::to_msgpack(value)));
  put("trust_records", name + "-positional", must(record::to_msgpack(value, {record::Form::Positional})));
  if (auto json = record::to_json_string(value)) put("trust_records", name + "-json", *json);
}

void trust_seeds() {
  namespace tr = qor::protocol::trust;
  trust_record<tr::Attestation>("attestation");
  trust_record<tr::AttestationEvidence>("evidence");
  trust_record<tr::challenge::ChallengeRequest>("challenge-request");
  trust_record<tr::challenge::ChallengeResponse>("challenge-response");
  trust_record<tr::AttestorInfo>("attestor");
  trust_record<tr::CachedAttestation>("cached");
  put("trust_records", "uri-context", "qor://context/ab12?relay=wss%3A%2F%2Frelay.example%2Fqor%2Fv1");
  put("trust_records", "uri-broadcast", "qor://broadcast/FF00?relay=wss://r&mode=broadcast&name=My%20Feed");
}

void relay_seeds() {
  using namespace qor::transport::native::protocol;
  Id32 id{1};
  std::vector<ClientMessage> client = {
      {ClientMessage::Publish{"r1", id, Id32{2}, 60, Bytes(16, 7)}},
      {ClientMessage::Subscribe{"r2", id, 5}},
      {ClientMessage::Unsubscribe{std::nullopt, id}},
      {ClientMessage::Query{"r3", id, 1, 10}},
      {ClientMessage::Delete{"r4", id}},
      {ClientMessage::Ack{id}},
      {ClientMessage::Ping{42}},
      {ClientMessage::BridgeRegister{"r5", id, Id32{3}, Sig64{4}, 99, "wss://relay.example"}},
      {ClientMessage::BridgeData{"r6", id, Bytes(4, 5)}},
  };
  for (std::size_t i = 0; i < client.size(); ++i)
    put("relay_protocol", std::string("client-") + client_tag(i), must(client[i].to_bytes()));
  std::vector<RelayMessage> relay = {
      {RelayMessage::Ok{"r1", id}},
      {RelayMessage::Err{"r2", 404, "not found"}},
      {RelayMessage::Blob{id, Id32{2}, Id32{3}, 60, 1000, Bytes(16, 7)}},
      {RelayMessage::Event{"r3", "subscribed"}},
      {RelayMessage::Pong{42}},
      {RelayMessage::BridgeData{id, Bytes(4, 5)}},
  };
  for (std::size_t i = 0; i < relay.size(); ++i)
    put("relay_protocol", std::string("relay-") + relay_tag(i), must(relay[i].to_bytes()));
}

void stored_value_seeds() {
  put("stored_value", "sample", must(qor::platform::to_stored_value_bytes(sample())));
  std::map<std::string, std::vector<std::uint64_t>> m = {{"a", {1, 2}}, {"b", {}}};
  put("stored_value", "map", must(qor::platform::to_stored_value_bytes(m)));
  put("stored_value", "text", must(qor::platform::to_stored_value_bytes(std::string("text"))));
  msgpack::Writer w;
  w.array_header(2);
  w.uint(1);
  w.str("old");
  put("stored_value", "array-form", w.bytes());
}

void key_file_seeds() {
  using namespace qor::platform;
  auto dir = fs::temp_directory_path() / "qor-fuzz-seeds-keyfile";
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto path = dir / "keys";
  fuzzing::write_file(path, fuzzing::key_file_header());
  put("key_file", "empty", fuzzing::key_file_header());
  auto c = FileKeyCustody::open(path, fuzzing::key_file_passphrase());
  if (!c) std::exit(1);
  auto read = [&] {
    std::string s = read_text(path);
    return Bytes(s.begin(), s.end());
  };
  auto h1 = (*c)->generate_keypair(KeyType::Ed25519);
  put("key_file", "one-ed25519", read());
  auto h2 = (*c)->generate_keypair(KeyType::X25519);
  put("key_file", "ed25519-x25519", read());
  (void)(*c)->destroy_key(*h1);
  put("key_file", "destroyed-first", read());
  (void)h2;
  fs::remove_all(dir);
}

void event_log_seeds() {
  namespace el = qor::event_log;
  el::Event e;
  e.event_type = el::EventType::ContextCreated;
  e.actor_did = "did:actor";
  e.timestamp = 10;
  e.sequence = 1;
  e.payload.data = {0x91, 0xA1, 0x78};
  e.prev_hash[0] = 1;
  put("event_log", "event-named", must(el::encode_event(e)));
  put("event_log", "event-positional", must(el::encode_event(e, record::Form::Positional)));
  el::Event e2 = e;
  e2.sequence = 2;
  e2.signature = Bytes(64, 9);
  put("event_log", "event-list", must(el::encode_event_list({e, e2})));
  put("event_log", "event-json", *record::to_json_string(e));
  el::checkpoint::ConsistencyCheckpoint cp{"ctx", "did:s", 3, {4}, 5, 6, Bytes(64, 7)};
  put("event_log", "checkpoint", must(el::checkpoint::encode_checkpoint(cp)));
  record::WriteOptions bin;
  bin.form = record::Form::Positional;
  bin.bytes_as_bin = true;
  cp.epoch.reset();
  put("event_log", "checkpoint-positional", must(el::checkpoint::encode_checkpoint(cp, bin)));
}

void jsonschema_seeds() {
  // The first schema and instance of a spread of the published suites, kept small.
  auto root = fs::path(QOR_TEST_VECTORS) / "json-schema" / "tests";
  const std::vector<std::pair<std::string, std::string>> picks = {
      {"draft2020-12", "additionalProperties"}, {"draft2020-12", "allOf"},        {"draft2020-12", "anchor"},
      {"draft2020-12", "anyOf"},                {"draft2020-12", "const"},        {"draft2020-12", "contains"},
      {"draft2020-12", "dependentSchemas"},     {"draft2020-12", "dynamicRef"},   {"draft2020-12", "enum"},
      {"draft2020-12", "format"},               {"draft2020-12", "if-then-else"}, {"draft2020-12", "items"},
      {"draft2020-12", "multipleOf"},           {"draft2020-12", "oneOf"},        {"draft2020-12", "pattern"},
      {"draft2020-12", "patternProperties"},    {"draft2020-12", "prefixItems"},  {"draft2020-12", "ref"},
      {"draft2020-12", "unevaluatedItems"},     {"draft2020-12", "unevaluatedProperties"},
      {"draft2020-12", "uniqueItems"},          {"draft2019-09", "recursiveRef"}, {"draft7", "dependencies"},
      {"draft7", "ref"},                        {"draft6", "definitions"},        {"draft4", "ref"},
      {"draft4", "maximum"}};
  for (const auto& [draft, name] : picks) {
    auto path = root / draft / (name + ".json");
    if (!fs::exists(path)) continue;
    auto suite = nlohmann::json::parse(read_text(path));
    for (std::size_t i = 0; i < suite.size() && i < 2; ++i) {
      auto schema = suite[i]["schema"];
      if (!schema.is_boolean() && !schema.contains("$schema"))
        schema["$schema"] = draft == "draft2020-12"   ? "https://json-schema.org/draft/2020-12/schema"
                            : draft == "draft2019-09" ? "https://json-schema.org/draft/2019-09/schema"
                            : draft == "draft7"       ? "http://json-schema.org/draft-07/schema#"
                            : draft == "draft6"       ? "http://json-schema.org/draft-06/schema#"
                                                      : "http://json-schema.org/draft-04/schema#";
      std::string text = schema.dump();
      if (text.size() > 1500) continue;
      text.push_back('\0');
      text += suite[i]["tests"][0]["data"].dump();
      put("jsonschema", draft + "-" + name + "-" + std::to_string(i), text);
    }
  }
}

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_make_seeds OUT_DIR\n";
    return 2;
  }
  out_root = argv[1];
  // Each group of seeds starts its own fixed random stream, so adding one
  // group leaves the others' bytes unchanged.
  for (auto* group : {codec_seeds, did_seeds, envelope_seeds, sender_key_seeds, hpke_seeds, relay_seeds, qor_mls_seeds,
                      stored_value_seeds, event_log_seeds, jsonschema_seeds, key_file_seeds, trust_seeds, mls_seeds,
                      qor_mls_decrypt_seeds, roles_seeds, capability_token_seeds,
                      economy_seeds, params_seeds, governance_seeds, outlet_seeds, participation_seeds, context_seeds,
                      context_params_seeds, governance_action_seeds}) {
    fuzzing::use_fixed_random();
    group();
  }
  std::cout << "seeds written under " << out_root << "\n";
  return 0;
}
