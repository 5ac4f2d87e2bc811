#include "mls/secret_tree.h"

#include "mls/framing.h"
#include "vectors.h"

namespace {
using mls_test::hex;
using mls_test::hexs;

TEST(SecretTree, MatchesPublishedVectors) {
  auto suite = mls::CipherSuite::default_suite();
  int n = mls_test::for_suite1(mls_test::load_vectors("secret-tree.json"), [&](const nlohmann::json& c) {
    const auto& sd = c["sender_data"];
    auto kn = mls::sender_data_key_nonce(suite, hex(sd["sender_data_secret"]), hex(sd["ciphertext"]));
    ASSERT_TRUE(kn);
    EXPECT_EQ(hexs(kn->first.view()), sd["key"]);
    EXPECT_EQ(hexs(kn->second.view()), sd["nonce"]);

    auto leaves = static_cast<std::uint32_t>(c["leaves"].size());
    // Generations in the vectors jump far ahead, so the forward limit is lifted here.
    mls::SecretTree tree(suite, hex(c["encryption_secret"]), leaves, {5, UINT32_MAX});
    for (std::uint32_t i = 0; i < leaves; ++i) {
      for (const auto& g : c["leaves"][i]) {
        auto gen = g["generation"].get<std::uint32_t>();
        auto hs = tree.get(i, mls::RatchetType::handshake, gen);
        auto app = tree.get(i, mls::RatchetType::application, gen);
        ASSERT_TRUE(hs && app) << "leaf " << i << " generation " << gen;
        EXPECT_EQ(hexs(hs->key.view()), g["handshake_key"]);
        EXPECT_EQ(hexs(hs->nonce.view()), g["handshake_nonce"]);
        EXPECT_EQ(hexs(app->key.view()), g["application_key"]);
        EXPECT_EQ(hexs(app->nonce.view()), g["application_nonce"]);
      }
    }
  });
  EXPECT_EQ(n, 3);
}

TEST(SecretTree, RatchetToleratesReorderWithinLimitsAndUsesKeysOnce) {
  auto suite = mls::CipherSuite::default_suite();
  util::Bytes secret(32, 7);
  mls::SecretTree sender(suite, secret, 4);
  mls::SecretTree receiver(suite, secret, 4);
  std::vector<mls::KeyAndNonce> sent;
  for (int i = 0; i < 8; ++i) sent.push_back(*sender.next(2, mls::RatchetType::application));

  // Generation 7 first: 5 skipped keys (2..6) are kept, 0 and 1 fall out of the window.
  auto late = receiver.get(2, mls::RatchetType::application, 7);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->key, sent[7].key);
  for (std::uint32_t g : {2u, 4u, 6u}) {
    auto k = receiver.get(2, mls::RatchetType::application, g);
    ASSERT_TRUE(k) << g;
    EXPECT_EQ(k->key, sent[g].key);
  }
  struct Refused {
    std::uint32_t generation;
    const char* why;
  } refused[] = {{7, "already used"}, {4, "already used from the window"}, {0, "outside the window"},
                 {8 + 1001, "beyond the forward limit"}};
  for (const auto& r : refused) EXPECT_FALSE(receiver.get(2, mls::RatchetType::application, r.generation)) << r.why;
  EXPECT_FALSE(receiver.get(4, mls::RatchetType::application, 0)) << "leaf outside the tree";
}

}  // namespace
