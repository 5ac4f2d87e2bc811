#include "mls/key_schedule.h"

#include "mls/framing.h"
#include "vectors.h"

namespace {
using mls_test::hex;
using mls_test::hexs;

TEST(KeySchedule, MatchesPublishedVectors) {
  auto suite = mls::CipherSuite::default_suite();
  int epochs = 0;
  int n = mls_test::for_suite1(mls_test::load_vectors("key-schedule.json"), [&](const nlohmann::json& c) {
    auto init = hex(c["initial_init_secret"]);
    std::uint64_t epoch = 0;
    for (const auto& e : c["epochs"]) {
      mls::GroupContext ctx;
      ctx.cipher_suite = 1;
      ctx.group_id = hex(c["group_id"]);
      ctx.epoch = epoch++;
      ctx.tree_hash = hex(e["tree_hash"]);
      ctx.confirmed_transcript_hash = hex(e["confirmed_transcript_hash"]);
      auto ctx_bytes = mls::tls::encode(ctx);
      EXPECT_EQ(hexs(ctx_bytes), e["group_context"]);
      auto s = mls::KeySchedule::derive(suite, init, hex(e["commit_secret"]), hex(e["psk_secret"]), ctx_bytes);
      ASSERT_TRUE(s);
      EXPECT_EQ(hexs(s->joiner_secret.view()), e["joiner_secret"]);
      EXPECT_EQ(hexs(s->welcome_secret.view()), e["welcome_secret"]);
      EXPECT_EQ(hexs(s->init_secret.view()), e["init_secret"]);
      EXPECT_EQ(hexs(s->sender_data_secret.view()), e["sender_data_secret"]);
      EXPECT_EQ(hexs(s->encryption_secret.view()), e["encryption_secret"]);
      EXPECT_EQ(hexs(s->exporter_secret.view()), e["exporter_secret"]);
      EXPECT_EQ(hexs(s->epoch_authenticator.view()), e["epoch_authenticator"]);
      EXPECT_EQ(hexs(s->external_secret.view()), e["external_secret"]);
      EXPECT_EQ(hexs(s->confirmation_key.view()), e["confirmation_key"]);
      EXPECT_EQ(hexs(s->membership_key.view()), e["membership_key"]);
      EXPECT_EQ(hexs(s->resumption_psk.view()), e["resumption_psk"]);
      auto ext = suite.derive_hpke_key_pair(s->external_secret.view());
      ASSERT_TRUE(ext);
      EXPECT_EQ(hexs(ext->public_key), e["external_pub"]);
      const auto& x = e["exporter"];
      auto exported = mls::KeySchedule::export_secret(suite, s->exporter_secret.view(), x["label"].get<std::string>(),
                                                      hex(x["context"]), x["length"].get<std::size_t>());
      ASSERT_TRUE(exported);
      EXPECT_EQ(hexs(exported->view()), x["secret"]);
      init = s->init_secret.expose_copy();
      ++epochs;
    }
  });
  EXPECT_EQ(n, 1);
  EXPECT_GT(epochs, 0);
}

TEST(TranscriptHashes, MatchPublishedVectors) {
  auto suite = mls::CipherSuite::default_suite();
  int n = mls_test::for_suite1(mls_test::load_vectors("transcript-hashes.json"), [&](const nlohmann::json& c) {
    auto ac = mls::tls::decode<mls::AuthenticatedContent>(hex(c["authenticated_content"]));
    ASSERT_TRUE(ac) << ac.error();
    ASSERT_EQ(ac->content.content_type(), mls::ContentType::commit);
    auto confirmed = mls::confirmed_transcript_hash(suite, hex(c["interim_transcript_hash_before"]),
                                                    ac->confirmed_transcript_hash_input());
    EXPECT_EQ(hexs(confirmed), c["confirmed_transcript_hash_after"]);
    EXPECT_TRUE(suite.verify_mac(hex(c["confirmation_key"]), confirmed, ac->auth.confirmation_tag));
    EXPECT_EQ(hexs(mls::interim_transcript_hash(suite, confirmed, ac->auth.confirmation_tag)),
              c["interim_transcript_hash_after"]);
  });
  EXPECT_EQ(n, 1);
}

}  // namespace
