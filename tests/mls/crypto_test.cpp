#include "mls/crypto.h"

#include "vectors.h"

namespace {
using mls_test::hex;
using mls_test::hexs;

TEST(CryptoBasics, MatchesPublishedVectors) {
  auto suite = mls::CipherSuite::default_suite();
  int n = mls_test::for_suite1(mls_test::load_vectors("crypto-basics.json"), [&](const nlohmann::json& c) {
    const auto& rh = c["ref_hash"];
    EXPECT_EQ(hexs(suite.ref_hash(rh["label"].get<std::string>(), hex(rh["value"]))), rh["out"]);

    const auto& ewl = c["expand_with_label"];
    auto e = suite.expand_with_label(hex(ewl["secret"]), ewl["label"].get<std::string>(), hex(ewl["context"]),
                                     ewl["length"].get<std::size_t>());
    ASSERT_TRUE(e);
    EXPECT_EQ(hexs(e->view()), ewl["out"]);

    const auto& ds = c["derive_secret"];
    auto d = suite.derive_secret(hex(ds["secret"]), ds["label"].get<std::string>());
    ASSERT_TRUE(d);
    EXPECT_EQ(hexs(d->view()), ds["out"]);

    const auto& dts = c["derive_tree_secret"];
    auto t = suite.derive_tree_secret(hex(dts["secret"]), dts["label"].get<std::string>(),
                                      dts["generation"].get<std::uint32_t>(), dts["length"].get<std::size_t>());
    ASSERT_TRUE(t);
    EXPECT_EQ(hexs(t->view()), dts["out"]);

    const auto& swl = c["sign_with_label"];
    auto label = swl["label"].get<std::string>();
    auto content = hex(swl["content"]);
    EXPECT_TRUE(suite.verify_with_label(hex(swl["pub"]), label, content, hex(swl["signature"])));
    auto sig = suite.sign_with_label(hex(swl["priv"]), label, content);
    ASSERT_TRUE(sig);
    EXPECT_TRUE(suite.verify_with_label(hex(swl["pub"]), label, content, *sig));
    EXPECT_FALSE(suite.verify_with_label(hex(swl["pub"]), label + "x", content, *sig));
    // A key expanded once signs exactly as the seed does; the public half of a
    // 64-byte key is derived again, never trusted (a wrong one would leak the key).
    auto wrong_public = hex(swl["priv"]);
    wrong_public.resize(64, 0xaa);
    for (const auto& key : {hex(swl["priv"]), wrong_public}) {
      auto prepared = mls::PreparedSigner::from_private_key(key);
      ASSERT_TRUE(prepared);
      auto again = suite.sign_with_label(*prepared, label, content);
      ASSERT_TRUE(again);
      EXPECT_EQ(hexs(*again), hexs(*sig));
    }
    EXPECT_FALSE(suite.sign_with_label(mls::PreparedSigner{}, label, content));

    const auto& enc = c["encrypt_with_label"];
    auto elabel = enc["label"].get<std::string>();
    auto ctx = hex(enc["context"]);
    mls::HpkeCiphertext given{hex(enc["kem_output"]), hex(enc["ciphertext"])};
    auto pt = suite.decrypt_with_label(hex(enc["priv"]), elabel, ctx, given);
    ASSERT_TRUE(pt);
    EXPECT_EQ(hexs(*pt), enc["plaintext"]);
    auto ct = suite.encrypt_with_label(hex(enc["pub"]), elabel, ctx, hex(enc["plaintext"]));
    ASSERT_TRUE(ct);
    auto back = suite.decrypt_with_label(hex(enc["priv"]), elabel, ctx, *ct);
    ASSERT_TRUE(back);
    EXPECT_EQ(hexs(*back), enc["plaintext"]);
    ct->ciphertext[0] ^= 1;
    EXPECT_FALSE(suite.decrypt_with_label(hex(enc["priv"]), elabel, ctx, *ct));
  });
  EXPECT_EQ(n, 1);
}

TEST(CryptoBasics, OnlyTheNamedSuiteIsAccepted) {
  EXPECT_TRUE(mls::CipherSuite::from_id(1));
  EXPECT_FALSE(mls::CipherSuite::from_id(2));
  EXPECT_FALSE(mls::CipherSuite::from_id(0));
}

}  // namespace
