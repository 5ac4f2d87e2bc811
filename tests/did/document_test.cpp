#include "did/document.h"

#include <functional>

#include <gtest/gtest.h>

#include "primitives/primitives.h"

namespace {

using namespace qor::did;

util::Bytes key(std::uint8_t seed) {
  return primitives::ed25519_from_seed(util::Bytes(32, seed)).value().public_key;
}

const std::string D = "did:dht:zexample";
const std::array<std::uint8_t, 32> COMMIT{};

std::vector<std::string> ids(const DidDocument& doc) {
  std::vector<std::string> out;
  for (const auto& m : doc.verification_method) out.push_back(m.id);
  return out;
}

TEST(DidDocument, NewDocumentsHoldTheirKeysInOrder) {
  auto doc = DidDocument::create(D, key(1), key(2), COMMIT);
  EXPECT_EQ(ids(doc), (std::vector<std::string>{D + "#0", D + "#active"}));
  EXPECT_EQ(doc.authentication, std::vector<std::string>{D + "#active"});
  EXPECT_EQ(doc.assertion_method, doc.authentication);
  EXPECT_TRUE(doc.also_known_as.empty());
  ASSERT_EQ(doc.service.size(), 1u);
  EXPECT_EQ(doc.service[0], (Service{D + "#pre-rotation", "PreRotationCommitment", "sha256:" + std::string(64, '0')}));
  EXPECT_EQ(doc.verification_method[1].controller, D);
  EXPECT_EQ(doc.verification_method[1].type, "Ed25519VerificationKey2020");
  auto active = decode_multibase_key(doc.verification_method[1].public_key_multibase).value();
  EXPECT_EQ(util::Bytes(active.begin(), active.end()), key(2));

  auto with_agent = DidDocument::create_with_agent_key(D, key(1), key(2), COMMIT, util::ByteView(key(3)));
  EXPECT_EQ(ids(with_agent), (std::vector<std::string>{D + "#0", D + "#active", D + "#agent"}));
  EXPECT_EQ(with_agent.authentication, (std::vector<std::string>{D + "#active", D + "#agent"}));
  EXPECT_EQ(with_agent.verification_method_by_fragment("0")->id, D + "#0");
}

TEST(DidDocument, AgentKeyChangesAndTheirRefusals) {
  auto doc = DidDocument::create(D, key(1), key(2), COMMIT);
  EXPECT_EQ(doc.remove_agent_key().error().text(), "no agent key exists in DID document");
  EXPECT_EQ(doc.rotate_agent_key(key(4), 1).error().text(), "no agent key exists in DID document");
  ASSERT_TRUE(doc.add_agent_key(key(3)));
  const auto before = doc;
  EXPECT_EQ(doc.add_agent_key(key(4)).error().text(), "agent key already exists in DID document");
  EXPECT_EQ(doc, before);
  ASSERT_TRUE(doc.remove_agent_key());
  EXPECT_EQ(doc.authentication, std::vector<std::string>{D + "#active"});
  EXPECT_FALSE(doc.has_agent_key());
}

TEST(DidDocument, RotationKeepsTheTwoHighestRetiredAgentNumbers) {
  struct Case {
    std::vector<std::uint64_t> numbers;
    std::vector<std::string> retired_left;
  };
  const Case cases[] = {
      {{1, 2, 3}, {"#retired-agent-2", "#retired-agent-3"}},
      {{5, 1, 3}, {"#retired-agent-5", "#retired-agent-3"}},
      {{7, 7}, {"#retired-agent-7", "#retired-agent-7"}},
  };
  for (const auto& c : cases) {
    auto doc = DidDocument::create_with_agent_key(D, key(1), key(2), COMMIT, util::ByteView(key(3)));
    std::uint8_t k = 10;
    for (auto n : c.numbers) ASSERT_TRUE(doc.rotate_agent_key(key(k++), n));
    std::vector<std::string> retired;
    for (const auto& id : ids(doc)) {
      if (id.find("#retired-agent-") != std::string::npos) retired.push_back(id.substr(D.size()));
    }
    EXPECT_EQ(retired, c.retired_left);
    ASSERT_NE(doc.agent_verification_method(), nullptr);
    EXPECT_EQ(doc.agent_verification_method()->public_key_multibase, multibase_encode(key(k - 1)));
    EXPECT_EQ(std::count(doc.authentication.begin(), doc.authentication.end(), D + "#agent"), 1);
    EXPECT_EQ(doc.verification_method_by_fragment("agent"), doc.agent_verification_method());
  }
}

TEST(DidDocument, PruningCountsOnlyWellFormedRetiredNumbers) {
  auto doc = DidDocument::create_with_agent_key(D, key(1), key(2), COMMIT, util::ByteView(key(3)));
  doc.verification_method.push_back({D + "#retired-agent-+1", "", D, ""});
  doc.verification_method.push_back({D + "#retired-agent-x9", "", D, ""});
  doc.verification_method.push_back({D + "#retired-agent-18446744073709551616", "", D, ""});  // overflows
  ASSERT_TRUE(doc.rotate_agent_key(key(4), 5));
  ASSERT_TRUE(doc.rotate_agent_key(key(5), 6));  // three counted now: +1, 5, 6
  auto all = ids(doc);
  EXPECT_EQ(std::count(all.begin(), all.end(), D + "#retired-agent-+1"), 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), D + "#retired-agent-x9"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), D + "#retired-agent-18446744073709551616"), 1);
}

TEST(DidDocument, ActiveKeyRotationAndMigration) {
  auto doc = DidDocument::create_with_agent_key(D, key(1), key(2), COMMIT, util::ByteView(key(3)));
  doc.authentication.push_back("extra");
  doc.retire_active_key(key(4), 9);
  EXPECT_EQ(ids(doc), (std::vector<std::string>{D + "#0", D + "#retired-9", D + "#agent", D + "#active"}));
  EXPECT_EQ(doc.authentication, (std::vector<std::string>{D + "#active", D + "#agent"}));
  EXPECT_EQ(doc.assertion_method, doc.authentication);
  doc.retire_operational_keys_for_migration();
  EXPECT_EQ(ids(doc), (std::vector<std::string>{D + "#0", D + "#retired-9"}));
  EXPECT_TRUE(doc.authentication.empty());
  EXPECT_EQ(doc.service.size(), 1u);
}

TEST(DidDocument, RelayServices) {
  auto doc = DidDocument::create(D, key(1), key(2), COMMIT);
  const std::pair<std::string, std::string> refused[] = {
      {"ws://r/qor/v1", "invalid relay URL: URL must use wss:// scheme, got: ws://r/qor/v1"},
      {"wss://r/qor/v2", "invalid relay URL: URL must end with /qor/v1 path, got: wss://r/qor/v2"},
      {"wss://r/qor/v1/", "invalid relay URL: URL must end with /qor/v1 path, got: wss://r/qor/v1/"},
  };
  for (const auto& [url, text] : refused) EXPECT_EQ(doc.add_relay_service(url).error().text(), text);
  ASSERT_TRUE(doc.add_relay_service("wss://a/qor/v1"));
  ASSERT_TRUE(doc.add_relay_service("wss://a/qor/v1"));
  EXPECT_EQ(doc.service[1].id, D + "#qor-relay-1");
  EXPECT_EQ(doc.service[2].id, D + "#qor-relay-2");
  EXPECT_EQ(doc.relay_service_urls(), (std::vector<std::string>{"wss://a/qor/v1", "wss://a/qor/v1"}));
  EXPECT_EQ(doc.pre_rotation_service()->id, D + "#pre-rotation");
  doc.set_also_known_as("a");
  doc.set_also_known_as("b");
  EXPECT_EQ(doc.also_known_as, std::vector<std::string>{"b"});
}

TEST(DidDocument, BroadcastContextEntries) {
  auto doc = DidDocument::create(D, key(1), key(2), COMMIT);
  doc.service.clear();
  for (std::string endpoint : {"qor:context:abc?relay=wss%3A%2F%2Fr1&x=1&relay=wss%3A%2F%2Fr2", "qor:context:def",
                               "qor:context:", "qor:context:?relay=x", "qor:context:g?relay=wss%3a%2F%2Fr&relay=",
                               "other:abc"}) {
    doc.service.push_back({"s", "QORBroadcastContext", endpoint});
  }
  doc.service.push_back({"s", "QORRelay", "qor:context:zzz"});
  using Entries = std::vector<std::pair<std::string, std::vector<std::string>>>;
  EXPECT_EQ(doc.broadcast_context_entries(), (Entries{{"abc", {"wss://r1", "wss://r2"}},
                                                      {"def", {}},
                                                      {"g", {"wss%3a//r", ""}}}));
}

TEST(MultibaseKey, DecodeRefusals) {
  auto good = key(1);
  PublicKey expected;
  std::copy(good.begin(), good.end(), expected.begin());
  EXPECT_EQ(decode_multibase_key(multibase_encode(good)).value(), expected);
  // y = 2 has no x on the curve
  util::Bytes off_curve(32, 0);
  off_curve[0] = 2;
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid DID format: multibase key must start with 'z' (base58btc)"},
      {"Z" + multibase_encode(good).substr(1), "invalid DID format: multibase key must start with 'z' (base58btc)"},
      {"z1O", "invalid DID format: base58btc decode failed: base58btc decode error: invalid character 'O' at position 1"},
      {multibase_encode(util::Bytes(33, 7)), "invalid DID format: expected 32-byte key, got 33 bytes"},
      {multibase_encode(off_curve),
       "invalid DID format: multibase key payload is not a valid Ed25519 public key: Cannot decompress Edwards point"},
  };
  for (const auto& [text, error] : cases) {
    auto r = decode_multibase_key(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), error);
  }
}

TEST(DidDocument, JsonWriterForms) {
  auto doc = DidDocument::create("did:x", util::Bytes{0}, util::Bytes{1}, COMMIT);
  doc.service.clear();
  doc.assertion_method.clear();
  EXPECT_EQ(doc.to_json(),
            "{\n"
            "  \"@context\": [\n"
            "    \"https://www.w3.org/ns/did/v1\",\n"
            "    \"https://w3id.org/security/suites/ed25519-2020/v1\"\n"
            "  ],\n"
            "  \"id\": \"did:x\",\n"
            "  \"verificationMethod\": [\n"
            "    {\n"
            "      \"id\": \"did:x#0\",\n"
            "      \"type\": \"Ed25519VerificationKey2020\",\n"
            "      \"controller\": \"did:x\",\n"
            "      \"publicKeyMultibase\": \"z1\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"did:x#active\",\n"
            "      \"type\": \"Ed25519VerificationKey2020\",\n"
            "      \"controller\": \"did:x\",\n"
            "      \"publicKeyMultibase\": \"z2\"\n"
            "    }\n"
            "  ],\n"
            "  \"authentication\": [\n"
            "    \"did:x#active\"\n"
            "  ],\n"
            "  \"assertionMethod\": []\n"
            "}");

  DidRotationEvent ev{DID::from("did:a"), DID::from("did:b"), {}, std::nullopt, 5};
  ev.migration_proof.old_public_key[0] = 0xAB;
  EXPECT_EQ(to_json(ev), R"({"old_did":"did:a","new_did":"did:b","migration_proof":{"signature":")" +
                             std::string(128, '0') + R"(","old_public_key":"ab)" + std::string(62, '0') +
                             R"("},"pre_rotation_proof":null,"rotated_at":5})");
}

}  // namespace

namespace {

TEST(DidDocument, MessagePackFormsRoundTrip) {
  auto bare = DidDocument::create("did:x", util::Bytes{0}, util::Bytes{1}, COMMIT);
  bare.service.clear();
  auto with_service = DidDocument::create("did:x", util::Bytes{0}, util::Bytes{1}, COMMIT);
  auto with_all = with_service;
  with_all.set_also_known_as("https://example.org");
  struct Case {
    DidDocument doc;
    std::uint8_t named_header;
  };
  for (const auto& c : {Case{bare, 0x85}, Case{with_service, 0x86}, Case{with_all, 0x87}}) {
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      auto bytes = record::to_msgpack(c.doc, {form}).value();
      if (form == record::Form::Named) {
        EXPECT_EQ(bytes[0], c.named_header);
      }
      auto back = record::from_msgpack<DidDocument>(bytes);
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(*back, c.doc);
    }
  }
}

TEST(DidDocument, MessagePackReadingRules) {
  auto doc = DidDocument::create("did:x", util::Bytes{0}, util::Bytes{1}, COMMIT);
  auto named = record::to_msgpack(doc).value();
  msgpack::Reader r(named);
  auto n = r.enter_map().value();
  std::vector<std::pair<std::string, msgpack::Value>> members;
  for (std::uint32_t i = 0; i < n; ++i) {
    auto k = std::string(r.read_str().value());
    members.emplace_back(k, r.read_value().value());
  }
  auto rebuild = [&](const std::function<void(std::vector<std::pair<std::string, msgpack::Value>>&)>& edit,
                     bool keys_as_bin = false) {
    auto m = members;
    edit(m);
    msgpack::Writer w;
    w.map_header(m.size());
    for (const auto& [k, v] : m) {
      keys_as_bin ? w.bin(util::as_bytes(k)) : w.str(k);
      msgpack::write_value(w, v);
    }
    return w.take();
  };
  using M = std::vector<std::pair<std::string, msgpack::Value>>;
  auto drop = [](std::string name) { return [name](M& m) { std::erase_if(m, [&](auto& e) { return e.first == name; }); }; };
  struct Case {
    std::string label;
    util::Bytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {"no assertionMethod", rebuild(drop("assertionMethod")), "missing field `assertionMethod`"},
      {"id twice", rebuild([](M& m) { m.push_back(m[1]); }), "duplicate field `id`"},
      {"four elements", util::Bytes{0x94, 0x90, 0xA0, 0x90, 0x90}, "invalid length 4, expected struct DidDocument with 7 elements"},
      {"a number", util::Bytes{0x05}, "invalid type: integer `5`, expected struct DidDocument"},
  };
  for (const auto& c : cases) {
    auto res = record::from_msgpack<DidDocument>(c.bytes);
    ASSERT_FALSE(res) << c.label;
    EXPECT_EQ(res.error().message, c.error) << c.label;
  }
  // bin keys name members too; a capitalised member name is not one
  auto renamed = rebuild([](M& m) { m.back().first = "Service"; }, true);
  auto back = record::from_msgpack<DidDocument>(renamed).value();
  EXPECT_TRUE(back.service.empty());
  EXPECT_EQ(back.verification_method, doc.verification_method);
  // the five required members as an array read as a document without aliases or services
  auto five = util::Bytes{0x95, 0x90, 0xA0, 0x90, 0x90, 0x90};
  EXPECT_TRUE(record::from_msgpack<DidDocument>(five).value().service.empty());
}

TEST(DidDocument, JsonReading) {
  auto doc = DidDocument::create(D, key(1), key(2), COMMIT);
  ASSERT_TRUE(doc.add_relay_service("wss://relay.example/qor/v1"));
  doc.set_also_known_as("at://ann");
  auto back = DidDocument::from_json("\n " + doc.to_json() + " \n");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, doc);

  auto j = nlohmann::ordered_json::parse(doc.to_json());
  j["keyAgreement"] = nlohmann::ordered_json::array();  // unknown members are dropped
  auto extra = DidDocument::from_json(j.dump());
  ASSERT_TRUE(extra) << extra.error().text();
  EXPECT_EQ(extra->to_json(), doc.to_json());

  auto error_of = [](const std::string& text) {
    auto r = DidDocument::from_json(text);
    return r ? std::string("(accepted)") : r.error().text();
  };
  auto without = j;
  without.erase("assertionMethod");
  EXPECT_NE(error_of(without.dump()).find("missing field `assertionMethod`"), std::string::npos);
  auto text = j.dump();
  auto twice = "{\"id\":\"x\"," + text.substr(1);
  EXPECT_NE(error_of(twice).find("duplicate field `id`"), std::string::npos) << error_of(twice);

  // the five required members by position: no aliases, no services
  nlohmann::ordered_json five = nlohmann::ordered_json::array();
  for (auto name : {"@context", "id", "verificationMethod", "authentication", "assertionMethod"}) five.push_back(j[name]);
  auto positional = DidDocument::from_json(five.dump());
  ASSERT_TRUE(positional) << positional.error().text();
  EXPECT_TRUE(positional->also_known_as.empty());
  EXPECT_TRUE(positional->service.empty());
  five.erase(4);
  EXPECT_NE(error_of(five.dump()).find("invalid length 4, expected struct DidDocument with 7 elements"),
            std::string::npos)
      << error_of(five.dump());
  EXPECT_NE(error_of(doc.to_json() + " x"), "(accepted)");
}

}  // namespace
