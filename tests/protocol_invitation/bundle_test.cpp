#include "protocol/invitation/bundle.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "primitives/primitives.h"
#include "protocol/context_params/templates.h"
#include "protocol/invitation/metadata_snapshot.h"

namespace {

using namespace qor::protocol::context::invitation_bundle;
namespace params = qor::protocol::context::params;
namespace metadata = qor::protocol::context::metadata;
namespace cap = qor::protocol::context::roles::capability;

struct Bundle : ::testing::Test {
  primitives::Ed25519KeyPair creator = primitives::ed25519_generate();

  InvitationBundle make() {
    InvitationBundle b;
    b.context_id = std::string(64, 'a');
    b.creator_did = "did:dht:creator";
    b.relay_urls = {"wss://r1", "wss://r2"};
    b.welcome_message = {1, 2, 3};
    std::array<std::uint8_t, 32> key;
    key.fill(7);
    b.key_material.context_metadata_key = MetadataKey(key);
    b.context_params = qor::protocol::context::templates::template_params(params::TemplateId::GroupDiscussion);
    b.context_params.ttl = params::Duration{90, 500'000'000};
    metadata::OperationalMetadata facts;
    facts.member_count = 3;
    b.metadata_snapshot = build_metadata_snapshot(b.context_params, facts);
    return b;
  }
};

TEST_F(Bundle, WireRoundTripInBothForms) {
  auto b = make();
  b.key_material.sender_key_seed = util::SecretBytes(util::Bytes{9, 9});
  auto wire = b.to_wire_bytes().value();
  EXPECT_EQ(wire[0], 0x88);  // a map of eight entries
  EXPECT_EQ(InvitationBundle::from_wire_bytes(wire).value(), b);
  auto positional = record::to_msgpack(b, {record::Form::Positional}).value();
  EXPECT_EQ(InvitationBundle::from_wire_bytes(positional).value(), b);
  wire.push_back(0xc1);  // bytes after the value are not looked at
  EXPECT_TRUE(InvitationBundle::from_wire_bytes(wire));
}

TEST_F(Bundle, WireRefusals) {
  auto b = make();
  auto value = record::to_msgpack(b).value();
  // drop the last entry (signature): rewrite the header to seven entries
  auto cut = value;
  cut[0] = 0x87;
  const util::Bytes sig_entry = util::hex_decode("a97369676e6174757265c400").value();
  cut.resize(cut.size() - sig_entry.size());
  EXPECT_EQ(InvitationBundle::from_wire_bytes(cut).error().to_string(),
            "wire (de)serialization failed: missing field `signature`");
  EXPECT_EQ(InvitationBundle::from_wire_bytes(util::hex_decode("9700").value()).error().kind,
            InvitationBundleErrorKind::WireSerialization);
  EXPECT_FALSE(InvitationBundle::from_wire_bytes(util::hex_decode("c40100").value()));
  EXPECT_FALSE(InvitationBundle::from_wire_bytes(util::ByteView(value).first(value.size() - 3)));

  // key material forms
  auto km_error = [](const std::string& hex) {
    auto r = record::from_msgpack<InvitationKeyMaterial>(util::hex_decode(hex).value());
    return r ? std::string("ok") : r.error().message;
  };
  const std::string key32 = "dc0020" + std::string(64, '0');
  EXPECT_EQ(km_error("91" + key32), "ok");
  EXPECT_EQ(km_error("92" + key32 + "c0"), "ok");
  EXPECT_EQ(km_error("81b4636f6e746578745f6d657461646174615f6b6579" + key32), "ok");
  EXPECT_EQ(km_error("80"), "missing field `context_metadata_key`");
  EXPECT_EQ(km_error("92dc001f" + std::string(62, '0') + "c0"), "invalid length 31, expected an array of length 32");
  EXPECT_EQ(km_error("93" + key32 + "c0c0"), "array had incorrect length, expected 2");
  EXPECT_NE(km_error("92" + key32 + "a161"), "ok");  // a seed as text
  auto seeded = record::from_msgpack<InvitationKeyMaterial>(util::hex_decode("92" + key32 + "c4020102").value()).value();
  EXPECT_EQ(seeded.sender_key_seed->expose_copy(), (util::Bytes{1, 2}));
}

TEST_F(Bundle, SignAndVerify) {
  auto b = make();
  ASSERT_TRUE(b.sign(creator.secret.view()));
  EXPECT_EQ(b.signature.size(), 64u);
  auto first = b.signature;
  ASSERT_TRUE(b.sign(creator.secret.view()));
  EXPECT_EQ(b.signature, first);  // deterministic, signature not covered
  EXPECT_TRUE(b.verify(creator.public_key));
  auto other = primitives::ed25519_generate();
  EXPECT_EQ(b.verify(other.public_key).error().to_string(), "invitation signature is invalid");

  auto read = InvitationBundle::from_wire_bytes(b.to_wire_bytes().value()).value();
  EXPECT_TRUE(read.verify(creator.public_key));

  std::vector<std::function<void(InvitationBundle&)>> changes = {
      [](InvitationBundle& x) { x.signature.clear(); },
      [](InvitationBundle& x) { x.context_id[0] = 'b'; },
      [](InvitationBundle& x) { x.creator_did += "x"; },
      [](InvitationBundle& x) { std::swap(x.relay_urls[0], x.relay_urls[1]); },
      [](InvitationBundle& x) { x.welcome_message.push_back(0); },
      [](InvitationBundle& x) { x.key_material.sender_key_seed = util::SecretBytes(util::Bytes{}); },
      [](InvitationBundle& x) { x.context_params.discoverable = !x.context_params.discoverable; },
      [](InvitationBundle& x) { x.metadata_snapshot.operational.name = "n"; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    auto changed = b;
    changes[i](changed);
    EXPECT_FALSE(changed.verify(creator.public_key)) << "change " << i;
  }
}

TEST_F(Bundle, StructuralConsistency) {
  auto b = make();
  EXPECT_TRUE(b.verify_structural_consistency());  // ttl 90.5 s against 90

  auto reordered = b;
  reordered.metadata_snapshot.structural.ceiling = b.context_params.ceiling;
  std::reverse(reordered.metadata_snapshot.structural.ceiling.begin(), reordered.metadata_snapshot.structural.ceiling.end());
  reordered.metadata_snapshot.structural.ceiling.push_back(b.context_params.ceiling.front());
  EXPECT_TRUE(reordered.verify_structural_consistency());

  auto field_of = [](const InvitationBundle& x) {
    auto r = x.verify_structural_consistency();
    return r ? std::string("ok") : r.error().detail;
  };
  struct Case {
    std::function<void(metadata::StructuralMetadata&)> change;
    std::string field;
  } cases[] = {
      {[](auto& s) { s.template_id = params::TemplateId::Coordination; s.mode = params::ContextMode::Broadcast; }, "template_id"},
      {[](auto& s) { s.ceiling.push_back(cap::Custom{{"zz"}}); }, "ceiling"},
      {[](auto& s) { s.ceiling_policy = s.ceiling_policy == params::CeilingPolicy::Governed ? params::CeilingPolicy::Immutable : params::CeilingPolicy::Governed; }, "ceiling_policy"},
      {[](auto& s) { s.roles.push_back({"extra", {}}); }, "roles"},
      {[](auto& s) { s.governance = params::GovernanceModel::Majority{}; }, "governance"},
      {[](auto& s) { s.ttl = 91; }, "ttl"},
      {[](auto& s) { s.ttl.reset(); }, "ttl"},
      {[](auto& s) { s.promotion_policy = s.promotion_policy == params::PromotionPolicy::Promotable ? params::PromotionPolicy::NoPromotion : params::PromotionPolicy::Promotable; }, "promotion_policy"},
      {[](auto& s) { s.memory_scope = params::MemoryScope::Ephemeral; }, "memory_scope"},
      {[](auto& s) { s.mode = params::ContextMode::Broadcast; }, "mode"},
      {[](auto& s) { s.visibility_policy.name = params::FieldVisibility::MemberOnly; }, "visibility_policy"},
  };
  for (const auto& c : cases) {
    auto x = b;
    c.change(x.metadata_snapshot.structural);
    EXPECT_EQ(field_of(x), c.field);
  }
  EXPECT_EQ(InvitationBundleError({InvitationBundleErrorKind::MetadataInconsistent, "mode"}).to_string(),
            "metadata snapshot field 'mode' is inconsistent with the signed context_params");
}

TEST_F(Bundle, SnapshotFilledFromParameters) {
  auto p = qor::protocol::context::templates::template_params(params::TemplateId::GroupDiscussion);
  p.metadata_visibility = params::MetadataVisibilityPolicy{};
  p.metadata_visibility.member_count = params::FieldVisibility::MemberOnly;
  qor::protocol::economy::types::EconomicPolicy policy;
  policy.payee = "did:p";
  policy.payment_adapters = {"a", "b"};
  policy.locked = true;
  p.economic_policy = policy;
  metadata::OperationalMetadata facts;
  facts.member_count = 4;
  facts.creator_did = qor::did::DID("did:c");
  auto snap = build_metadata_snapshot(p, facts);
  EXPECT_FALSE(snap.operational.member_count);
  EXPECT_EQ(snap.operational.creator_did, qor::did::DID("did:c"));
  EXPECT_EQ(snap.operational.economic_policy, "payee=did:p; adapters=2; locked=true");
  EXPECT_EQ(snap.structural.visibility_policy, p.metadata_visibility);
}

}  // namespace
