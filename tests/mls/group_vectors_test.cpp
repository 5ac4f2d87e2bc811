// The published Welcome and passive-client scenarios, followed through Group.
#include "mls/group.h"

#include "vectors.h"

namespace {
using mls_test::hex;
using mls_test::hexs;

TEST(Welcome, MatchesPublishedVectors) {
  auto suite = mls::CipherSuite::default_suite();
  int n = mls_test::for_suite1(mls_test::load_vectors("welcome.json"), [&](const nlohmann::json& c) {
    auto kp_msg = mls::tls::decode<mls::MlsMessage>(hex(c["key_package"]));
    auto w_msg = mls::tls::decode<mls::MlsMessage>(hex(c["welcome"]));
    ASSERT_TRUE(kp_msg && w_msg);
    const auto& kp = std::get<mls::KeyPackage>(kp_msg->message);
    const auto& welcome = std::get<mls::Welcome>(w_msg->message);
    auto ref = kp.ref(suite);
    const mls::EncryptedGroupSecrets* mine = nullptr;
    for (const auto& s : welcome.secrets)
      if (s.new_member == ref) mine = &s;
    ASSERT_NE(mine, nullptr);
    auto gs_bytes = suite.decrypt_with_label(hex(c["init_priv"]), "Welcome", welcome.encrypted_group_info,
                                             mine->encrypted_group_secrets);
    ASSERT_TRUE(gs_bytes);
    auto gs = mls::tls::decode<mls::GroupSecrets>(*gs_bytes);
    ASSERT_TRUE(gs);
    auto ws = mls::KeySchedule::welcome_secret(suite, gs->joiner_secret, {});
    auto kn = mls::KeySchedule::welcome_key_nonce(suite, ws->view());
    auto gi_bytes = suite.aead_open(kn->first.view(), kn->second.view(), {}, welcome.encrypted_group_info);
    ASSERT_TRUE(gi_bytes);
    auto gi = mls::tls::decode<mls::GroupInfo>(*gi_bytes);
    ASSERT_TRUE(gi);
    EXPECT_TRUE(gi->verify(suite, hex(c["signer_pub"])));
    auto secrets = mls::KeySchedule::from_joiner(suite, gs->joiner_secret, {}, mls::tls::encode(gi->group_context));
    ASSERT_TRUE(secrets);
    EXPECT_EQ(hexs(suite.mac(secrets->confirmation_key.view(), gi->group_context.confirmed_transcript_hash)),
              hexs(gi->confirmation_tag));
  });
  EXPECT_EQ(n, 1);
}

// Pre-shared keys are outside what this library supports; scenarios that use
// them are counted as skipped, by name, and any other failure fails the test.
bool needs_psk(const std::string& error) {
  return error.find("pre-shared keys") != std::string::npos || error.find("proposal type 4") != std::string::npos;
}

struct PassiveResult {
  int passed = 0;
  int skipped_psk = 0;
};

PassiveResult run_passive(const std::string& file) {
  PassiveResult out;
  auto cases = mls_test::load_vectors(file);
  int index = -1;
  for (const auto& c : cases) {
    ++index;
    if (c["cipher_suite"] != 1) continue;
    SCOPED_TRACE(file + " case " + std::to_string(index));
    auto kp_msg = mls::tls::decode<mls::MlsMessage>(hex(c["key_package"]));
    auto w_msg = mls::tls::decode<mls::MlsMessage>(hex(c["welcome"]));
    EXPECT_TRUE(kp_msg && w_msg);
    if (!kp_msg || !w_msg) continue;
    mls::KeyPackageBundle bundle;
    bundle.key_package = std::get<mls::KeyPackage>(kp_msg->message);
    bundle.init_private_key = util::SecretBytes(hex(c["init_priv"]));
    bundle.encryption_private_key = util::SecretBytes(hex(c["encryption_priv"]));
    bundle.signature_private_key = util::SecretBytes(hex(c["signature_priv"]));
    std::optional<mls::RatchetTree> tree;
    if (!c["ratchet_tree"].is_null()) tree = *mls::decode_ratchet_tree(hex(c["ratchet_tree"]));
    mls::GroupConfig config;
    config.encrypt_handshake = false;
    auto group = mls::Group::join(std::get<mls::Welcome>(w_msg->message), bundle, tree, config);
    if (!group && needs_psk(group.error())) {
      ++out.skipped_psk;
      continue;
    }
    EXPECT_TRUE(group) << group.error();
    if (!group) continue;
    EXPECT_EQ(hexs(group->epoch_authenticator()), c["initial_epoch_authenticator"]);
    bool skipped = false;
    int epoch = 0;
    for (const auto& e : c["epochs"]) {
      SCOPED_TRACE("epoch " + std::to_string(epoch++));
      for (const auto& p : e["proposals"]) {
        auto msg = mls::tls::decode<mls::MlsMessage>(hex(p));
        EXPECT_TRUE(msg);
        auto processed = group->process(*msg);
        if (!processed && needs_psk(processed.error())) {
          skipped = true;
          break;
        }
        EXPECT_TRUE(processed) << processed.error();
      }
      if (skipped) break;
      auto msg = mls::tls::decode<mls::MlsMessage>(hex(e["commit"]));
      EXPECT_TRUE(msg);
      auto processed = group->process(*msg);
      if (!processed && needs_psk(processed.error())) {
        skipped = true;
        break;
      }
      EXPECT_TRUE(processed) << processed.error();
      if (!processed) break;
      auto merged = group->merge_staged_commit(std::get<mls::StagedCommit>(processed->content));
      EXPECT_TRUE(merged) << merged.error();
      EXPECT_EQ(hexs(group->epoch_authenticator()), e["epoch_authenticator"]);
      if (::testing::Test::HasFailure()) break;
    }
    if (skipped) {
      ++out.skipped_psk;
    } else if (!::testing::Test::HasFailure()) {
      ++out.passed;
    }
  }
  return out;
}

TEST(PassiveClient, Welcome) {
  auto r = run_passive("passive-client-welcome.json");
  std::printf("passive-client-welcome: %d passed, %d skipped (pre-shared keys)\n", r.passed, r.skipped_psk);
  EXPECT_EQ(r.passed + r.skipped_psk, 8);
  EXPECT_GE(r.passed, 4);
}

TEST(PassiveClient, HandlingCommit) {
  auto r = run_passive("passive-client-handling-commit.json");
  std::printf("passive-client-handling-commit: %d passed, %d skipped (pre-shared keys)\n", r.passed, r.skipped_psk);
  // Every scenario of this file joins with an external pre-shared key.
  EXPECT_EQ(r.passed + r.skipped_psk, 13);
}

TEST(PassiveClient, Random) {
  auto r = run_passive("passive-client-random.json");
  std::printf("passive-client-random: %d passed, %d skipped (pre-shared keys)\n", r.passed, r.skipped_psk);
  EXPECT_EQ(r.passed, 1);
}

}  // namespace
