#include "protocol/bridge/envelope.h"

#include <gtest/gtest.h>

namespace {

using namespace qor::protocol::bridge;
using namespace qor::protocol::bridge::envelope;
using qor::protocol::crypto::sender_keys::SenderKey;

struct FixtureEnvelope {
  BridgeConnector connector{"b1", DID::from("did:dht:op"), "discord", BridgeMode::Cooperative,
                            BridgeStatus::Active, "ctx", 10, 100};
  ShadowIdentity shadow{"shadow-1", "@ann", "b1", "observer", 5, ShadowProvenanceStatus::Shadow};
  SenderKey key = SenderKey::generate();
  DataProvenance base = [] {
    DataProvenance p;
    p.source_context = "discord:guild";
    return p;
  }();

  SealShadowEnvelopeParams params(util::ByteView plaintext) const {
    return {base, std::nullopt, std::nullopt, shadow, connector, key, plaintext, "ctx", 3, 9};
  }
};

TEST(BridgeEnvelope, SealsWithFreshNoncesAndOpensWithTheSameBindings) {
  FixtureEnvelope f;
  const auto text = util::to_bytes("hello from the platform");
  auto a = seal_shadow_envelope(f.params(text)).value();
  auto b = seal_shadow_envelope(f.params(text)).value();
  EXPECT_NE(a.ciphertext, b.ciphertext);
  EXPECT_EQ(a.sender_did, "shadow-1");
  EXPECT_EQ(a.encryption_type, "sender_key");
  EXPECT_EQ(a.bridge_provenance, b.bridge_provenance);
  EXPECT_EQ(a.bridge_provenance.bridge_connector_id, "b1");
  EXPECT_EQ(a.bridge_provenance.originating_platform, "discord");
  for (const auto& env : {a, b}) EXPECT_EQ(open_shadow_envelope(env, f.key, "ctx", "shadow-1", 3, 9).value(), text);

  auto shortened = a;
  shortened.ciphertext.resize(11);
  struct Case {
    const SenderKeyEnvelope* env;
    std::string context, sender;
    std::uint64_t epoch, sequence;
  };
  const Case refused[] = {{&a, "other", "shadow-1", 3, 9},
                          {&a, "ctx", "shadow-2", 3, 9},
                          {&a, "ctx", "shadow-1", 4, 9},
                          {&a, "ctx", "shadow-1", 3, 10},
                          {&shortened, "ctx", "shadow-1", 3, 9}};
  for (const auto& c : refused) {
    auto r = open_shadow_envelope(*c.env, f.key, c.context, c.sender, c.epoch, c.sequence);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "authentication tag verification failed");
  }
  EXPECT_FALSE(open_shadow_envelope(a, SenderKey::generate(), "ctx", "shadow-1", 3, 9));

  auto empty = seal_shadow_envelope(f.params({})).value();
  EXPECT_EQ(empty.ciphertext.size(), 28u);
  EXPECT_TRUE(open_shadow_envelope(empty, f.key, "ctx", "shadow-1", 3, 9).value().empty());
}

TEST(BridgeEnvelope, MarksFollowTheShadowsStatusAndGiveTiers) {
  FixtureEnvelope f;
  auto before = provenance::mark_bridge_provenance(f.base, f.connector, f.shadow);
  f.shadow.provenance_status = ShadowProvenanceStatus::Claimed;
  auto after = provenance::mark_bridge_provenance(f.base, f.connector, f.shadow);
  EXPECT_EQ(before.shadow_status, ShadowProvenanceStatus::Shadow);
  EXPECT_EQ(after.shadow_status, ShadowProvenanceStatus::Claimed);
  using provenance::BridgeTrustLevel;
  EXPECT_EQ(provenance::bridge_trust_level(&before, true), BridgeTrustLevel::ShadowBridged);
  EXPECT_EQ(provenance::bridge_trust_level(&after, true), BridgeTrustLevel::ClaimedBridged);
  EXPECT_EQ(provenance::bridge_trust_level(nullptr, false), BridgeTrustLevel::NativeBridged);
  EXPECT_EQ(provenance::bridge_trust_level(nullptr, true), BridgeTrustLevel::NativeNative);
}

TEST(BridgeEnvelope, JsonLeavesOutAbsentPlatformFields) {
  FixtureEnvelope f;
  auto env = seal_shadow_envelope(f.params(util::to_bytes("x"))).value();
  env.ciphertext = {1, 2};
  auto text = record::to_json_string(env).value();
  EXPECT_EQ(text.find("platform_message_id"), std::string::npos);
  EXPECT_EQ(text.find("platform_timestamp"), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"sender_did":"shadow-1","encryption_type":"sender_key","ciphertext":[1,2],)")) << text;
  EXPECT_NE(text.find(R"("operator_did":"did:dht:op","bridge_mode":"Cooperative","shadow_status":"Shadow"})"),
            std::string::npos);
  env.platform_message_id = "m1";
  env.platform_timestamp = 77;
  auto with = record::to_json_string(env).value();
  EXPECT_TRUE(with.ends_with(R"(},"platform_message_id":"m1","platform_timestamp":77})")) << with;
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    EXPECT_EQ(record::from_msgpack<SenderKeyEnvelope>(record::to_msgpack(env, {form}).value()).value(), env);
  }
}

TEST(BridgeEnvelope, JsonReadsBackInEitherShape) {
  FixtureEnvelope f;
  auto env = seal_shadow_envelope(f.params(util::to_bytes("x"))).value();
  env.bridge_provenance.base.payment_amount = 7;
  auto text = record::to_json_string(env).value();
  auto back = record::from_json<SenderKeyEnvelope>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, env);
  EXPECT_FALSE(back->platform_message_id);
  EXPECT_FALSE(back->platform_timestamp);

  env.platform_message_id = "m1";
  env.platform_timestamp = 77;
  auto j = nlohmann::ordered_json::parse(record::to_json_string(env).value());
  nlohmann::ordered_json as_array = nlohmann::ordered_json::array();
  for (auto& [k, v] : j.items()) as_array.push_back(v);
  EXPECT_EQ(record::from_json<SenderKeyEnvelope>(as_array.dump()).value(), env);
  // the optional keys may be null; unknown keys are ignored; the first four are required
  j["platform_message_id"] = nullptr;
  j["platform_timestamp"] = nullptr;
  j["relay"] = "ignored";
  auto nulls = record::from_json<SenderKeyEnvelope>(j.dump());
  ASSERT_TRUE(nulls) << nulls.error().message;
  EXPECT_FALSE(nulls->platform_message_id);
  j.erase("bridge_provenance");
  EXPECT_EQ(record::from_json<SenderKeyEnvelope>(j.dump()).error().message.rfind("missing field `bridge_provenance`", 0),
            0u);
  // the mark's enumerations are read by name
  auto mark = nlohmann::ordered_json::parse(record::to_json_string(env.bridge_provenance).value());
  mark["shadow_status"] = "Claimed";
  EXPECT_EQ(record::from_json<provenance::BridgeProvenance>(mark.dump()).value().shadow_status,
            ShadowProvenanceStatus::Claimed);
  mark["bridge_mode"] = "Bot";
  EXPECT_FALSE(record::from_json<provenance::BridgeProvenance>(mark.dump()));
}

}  // namespace
