#include <gtest/gtest.h>

#include "fixture.h"
#include "mls/group/lifetime.h"
#include "mls/group/wrapping_extension.h"

namespace qor::mls::testing {
namespace {

using wrapping_extension::extract_wrapping_key;
using Kind = MlsError::Kind;

const ::mls::LeafNode& own_leaf(const QorMlsGroup& g) {
  const auto* inner = *g.inner();
  return *inner->tree().leaf(inner->own_leaf());
}

TEST(WrappingExtensionTest, ReadsExactly32Bytes) {
  EXPECT_FALSE(*extract_wrapping_key({}));
  EXPECT_FALSE(*extract_wrapping_key({::mls::Extension{0xFF02, {1, 2}}}));
  auto key = extract_wrapping_key({::mls::Extension{0xFF02, {}}, wrapping_extension::make_wrapping_key_extension(wkey(7))});
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(**key, wkey(7));
  for (std::size_t n : {0u, 31u, 33u}) {
    auto r = extract_wrapping_key({::mls::Extension{0xFF01, util::Bytes(n, 1)}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "extension error: qor_wrapping_key extension must be 32 bytes, got " + std::to_string(n));
  }
  auto params = *wrapping_extension::leaf_node_params_with_wrapping_key(wkey(3));
  ASSERT_EQ(params.extensions.size(), 1u);
  EXPECT_EQ(params.extensions[0].extension_type, 0xFF01);
}

TEST(ExtensionPlacementTest, EachBuilderAdvertisesAndCarriesWhatItShould) {
  clock::ManualClock clk(T0 * 1000);
  auto defaults = ::mls::Capabilities::defaults();
  auto with = [&](std::vector<std::uint16_t> ext) {
    auto c = defaults;
    c.extensions = std::move(ext);
    return c;
  };

  auto bound = authorised(must(create_group_with_context(cred("a"), wkey(1), TestContext{"x"}, clk, keys())));
  EXPECT_EQ(own_leaf(bound).capabilities, with({0xFF01, 0xFF02}));
  EXPECT_EQ(own_leaf(bound).extensions, ::mls::ExtensionList{wrapping_extension::make_wrapping_key_extension(wkey(1))});
  EXPECT_EQ(own_leaf(bound).lifetime, lifetime::lifetime_window(T0));
  const auto& gc = (*bound.inner())->group_context().extensions;
  ASSERT_EQ(gc.size(), 1u);
  EXPECT_EQ(gc[0].extension_type, 0xFF02);
  EXPECT_EQ(gc[0].extension_data, util::to_bytes("ctx:x"));
  EXPECT_EQ(**context_extension::group_context_params_bytes(bound), util::to_bytes("ctx:x"));

  auto keyed = authorised(must(create_group_with_wrapping_key(cred("a"), wkey(2), clk, keys())));
  EXPECT_EQ(own_leaf(keyed).capabilities, with({0xFF01}));
  EXPECT_EQ(**extract_wrapping_key(own_leaf(keyed).extensions), wkey(2));
  EXPECT_TRUE((*keyed.inner())->group_context().extensions.empty());

  auto bare = authorised(must(create_group_with_wrapping_key(cred("a"), std::nullopt, clk, keys())));
  EXPECT_EQ(own_leaf(bare).capabilities, defaults);
  EXPECT_TRUE(own_leaf(bare).extensions.empty());
  EXPECT_FALSE(*context_extension::group_context_params_bytes(bare));

  for (auto key : {std::optional<WrappingKey>(wkey(4)), std::optional<WrappingKey>()}) {
    auto kp = must(generate_key_package_with_context_params(cred("b"), key, clk, binder()));
    const auto& leaf = kp.bundle.key_package.leaf_node;
    EXPECT_EQ(leaf.capabilities, with({0xFF01, 0xFF02}));
    EXPECT_EQ(*extract_wrapping_key(leaf.extensions), key);
    EXPECT_EQ(leaf.lifetime, lifetime::lifetime_window(T0));
    EXPECT_EQ(*encrypt::credential_to_did(leaf.credential), "did:dht:zb");
  }
}

TEST(ExtensionPlacementTest, SelfUpdateAnnouncesTheKeyEvenWhenTheLeafHadNone) {
  clock::ManualClock clk(T0 * 1000);
  auto bare = authorised(must(create_group_with_wrapping_key(cred("a"), std::nullopt, clk, keys())));
  QorMlsGroup bob = invite(bare, "b", clk);
  auto commit = must(ratchet::propose_update_with_wrapping_key(bare, wkey(0)));
  EXPECT_EQ(**extract_wrapping_key(own_leaf(bare).extensions), wkey(0));
  EXPECT_TRUE(own_leaf(bare).capabilities.supports_extension(0xFF01));
  EXPECT_TRUE(std::holds_alternative<encrypt::CommitMerged>(receive(bob, wire(commit), clk)));
  auto members = *bob.members();
  EXPECT_EQ(**extract_wrapping_key(members[0].extensions), wkey(0));
}

TEST(ExtensionPlacementTest, LeafExtensionsMustBeAdvertised) {
  clock::ManualClock clk(T0 * 1000);
  auto r = create_group_inner(cred("a"), std::nullopt, std::nullopt,
                              ::mls::ExtensionList{wrapping_extension::make_wrapping_key_extension(wkey(1))}, clk, keys());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::GroupCreationFailed);
  EXPECT_EQ(r.error().text().rfind("group creation failed: leaf node extensions: ", 0), 0u) << r.error().text();
}

TEST(ContextBindingTest, EncodingAndDecodingFailuresAreExtensionErrors) {
  clock::ManualClock clk(T0 * 1000);
  auto refused = create_group_with_context(cred("a"), wkey(1), TestContext{"x", true}, clk, keys());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "extension error: encoding qor_context_params extension: canonical serialization failed: refused");

  auto garbled = must(create_group_with_context_extension(
      cred("a"), wkey(1), context_extension::context_params_extension_from_bytes(util::to_bytes("{}")), clk, keys()));
  auto ctx = context_extension::group_context_extension<TestContext>(garbled);
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error().text(),
            "extension error: decoding qor_context_params extension: canonical deserialization failed: not a record");
}

TEST(ContextBindingTest, KeyPackageThatCannotCarryTheBindingIsRefused) {
  clock::ManualClock clk(T0 * 1000);
  auto bound = authorised(must(create_group_with_context(cred("a"), wkey(1), TestContext{"x"}, clk, keys())));
  // Default capabilities: 0xFF02 is not advertised.
  auto kp = must(generate_key_package_inner(cred("b"), std::nullopt, std::nullopt, clk, binder()));
  auto r = add_member(bound, named(kp.bundle.key_package), kp.bundle.key_package, clk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::AddMemberFailed);
  EXPECT_EQ(*bound.epoch(), 0u);
}

TEST(GroupConfigTest, CreatorsAndJoinersUseTheFixedSettings) {
  clock::ManualClock clk(T0 * 1000);
  auto alice = authorised(must(create_group_with_wrapping_key(cred("a"), std::nullopt, clk, keys())));
  QorMlsGroup bob = invite(alice, "b", clk);
  for (const auto* g : {*alice.inner(), *bob.inner()}) {
    const auto& c = g->config();
    EXPECT_EQ(g->cipher_suite().id(), 0x0001);
    EXPECT_TRUE(c.encrypt_handshake);
    EXPECT_TRUE(c.require_encrypted_handshake);
    EXPECT_EQ(c.padding, 0u);
    EXPECT_EQ(c.past_epochs, 2u);
    EXPECT_EQ(c.ratchet.out_of_order_tolerance, 5u);
    EXPECT_EQ(c.ratchet.maximum_forward_distance, 1'000u);
    EXPECT_TRUE(c.ratchet_tree_extension);
  }
}

}  // namespace
}  // namespace qor::mls::testing
