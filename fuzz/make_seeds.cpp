// Writes the seed corpora of the fuzz targets: small well-formed inputs made
// with the project's own encoders, a fixed random source, and a few entries
// of the published test vectors. Run through fuzz/make_corpus; the output is
// the same on every run, so regenerating changes nothing unless code did.
//   fuzz_make_seeds OUT_DIR        (one folder per target below OUT_DIR)
// Seeds of the codecs, identities, envelopes, keys, transport records and logs.
#include "make_seeds.h"

#include "did/document.h"
#include "event_log/checkpoint.h"
#include "event_log/event.h"
#include "hpke/hpke.h"
#include "platform/file_key_custody.h"
#include "platform/store_value.h"
#include "protocol/crypto/access_keys.h"
#include "protocol/crypto/broadcast.h"
#include "protocol/crypto/key_messages.h"
#include "protocol/envelope/outer.h"
#include "protocol/provenance/provenance.h"
#include "protocol/trust/aggregate.h"
#include "protocol/trust/attestation.h"
#include "protocol/trust/challenge.h"
#include "protocol/trust/threshold.h"
#include "transport/protocol/protocol.h"

namespace seeds {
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

}  // namespace seeds

int main(int argc, char** argv) {
  using namespace seeds;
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
