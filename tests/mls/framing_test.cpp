#include "mls/framing.h"

#include "vectors.h"

namespace {
using mls_test::hex;
using mls_test::hexs;

// Decodes bytes as T and checks that encoding gives back the same bytes.
template <class T>
void expect_round_trip(const util::Bytes& data, const std::string& what) {
  auto v = mls::tls::decode<T>(data);
  ASSERT_TRUE(v) << what << ": " << v.error();
  EXPECT_EQ(hexs(mls::tls::encode(*v)), hexs(data)) << what;
}

// A proposal body is the wire proposal without its two-byte type.
void expect_proposal_round_trip(std::uint16_t type, const util::Bytes& body, const std::string& what) {
  util::Bytes wire{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)};
  wire.insert(wire.end(), body.begin(), body.end());
  expect_round_trip<mls::Proposal>(wire, what);
}

TEST(Messages, PublishedStructuresDecodeAndReencode) {
  auto cases = mls_test::load_vectors("messages.json");
  int n = 0;
  for (const auto& c : cases) {
    for (const char* f : {"mls_welcome", "mls_group_info", "mls_key_package", "public_message_application",
                          "public_message_proposal", "public_message_commit", "private_message"})
      expect_round_trip<mls::MlsMessage>(hex(c[f]), f);
    expect_round_trip<mls::RatchetTree>(hex(c["ratchet_tree"]), "ratchet_tree");
    expect_round_trip<mls::GroupSecrets>(hex(c["group_secrets"]), "group_secrets");
    expect_round_trip<mls::Commit>(hex(c["commit"]), "commit");
    expect_proposal_round_trip(mls::proposal_type::add, hex(c["add_proposal"]), "add");
    expect_proposal_round_trip(mls::proposal_type::update, hex(c["update_proposal"]), "update");
    expect_proposal_round_trip(mls::proposal_type::remove, hex(c["remove_proposal"]), "remove");
    expect_proposal_round_trip(mls::proposal_type::psk, hex(c["pre_shared_key_proposal"]), "psk");
    expect_proposal_round_trip(mls::proposal_type::reinit, hex(c["re_init_proposal"]), "reinit");
    expect_proposal_round_trip(mls::proposal_type::external_init, hex(c["external_init_proposal"]), "external_init");
    expect_proposal_round_trip(mls::proposal_type::group_context_extensions,
                               hex(c["group_context_extensions_proposal"]), "group_context_extensions");
    if (HasFailure()) break;
    ++n;
  }
  EXPECT_EQ(n, static_cast<int>(cases.size()));
}

TEST(Messages, TruncatedMessagesAreRefusedAtEveryLength) {
  auto cases = mls_test::load_vectors("messages.json");
  auto commit = hex(cases[0]["public_message_commit"]);
  for (std::size_t len = 0; len < commit.size(); ++len) {
    auto r = mls::tls::decode<mls::MlsMessage>(util::ByteView(commit).first(len));
    EXPECT_FALSE(r) << "prefix of " << len << " bytes";
  }
  commit.push_back(0);
  EXPECT_FALSE(mls::tls::decode<mls::MlsMessage>(commit)) << "trailing byte";
}

struct ProtectionFixture {
  mls::CipherSuite suite = mls::CipherSuite::default_suite();
  mls::GroupContext context;
  nlohmann::json c;
  explicit ProtectionFixture(const nlohmann::json& v) : c(v) {
    context.cipher_suite = 1;
    context.group_id = hex(c["group_id"]);
    context.epoch = c["epoch"].get<std::uint64_t>();
    context.tree_hash = hex(c["tree_hash"]);
    context.confirmed_transcript_hash = hex(c["confirmed_transcript_hash"]);
  }
  mls::SecretTree tree() const { return mls::SecretTree(suite, hex(c["encryption_secret"]), 2); }

  mls::FramedContent framed(std::variant<util::Bytes, mls::Proposal, mls::Commit> body) const {
    mls::FramedContent fc;
    fc.group_id = context.group_id;
    fc.epoch = context.epoch;
    fc.sender = mls::Sender{mls::SenderType::member, 1};
    fc.content = std::move(body);
    return fc;
  }

  template <class T>
  mls::AuthenticatedContent open_private(const std::string& field, mls::SecretTree& st) const {
    auto msg = mls::tls::decode<mls::MlsMessage>(hex(c[field]));
    EXPECT_TRUE(msg);
    auto ac = mls::unprotect_private(suite, std::get<mls::PrivateMessage>(msg->message), st,
                                     hex(c["sender_data_secret"]));
    EXPECT_TRUE(ac) << field << ": " << ac.error();
    EXPECT_TRUE(mls::verify_framed_content(suite, *ac, context, hex(c["signature_pub"]))) << field;
    return *ac;
  }

  void check_public(const std::string& field, const util::Bytes& raw_body) const {
    auto msg = mls::tls::decode<mls::MlsMessage>(hex(c[field]));
    ASSERT_TRUE(msg);
    auto ac = mls::unprotect_public(suite, std::get<mls::PublicMessage>(msg->message), context,
                                    hex(c["membership_key"]));
    ASSERT_TRUE(ac) << ac.error();
    EXPECT_TRUE(mls::verify_framed_content(suite, *ac, context, hex(c["signature_pub"])));
    mls::tls::Writer w;
    std::visit([&](const auto& b) {
      if constexpr (std::is_same_v<std::decay_t<decltype(b)>, util::Bytes>) w.opaque(b); else b.encode(w);
    }, ac->content.content);
    EXPECT_EQ(hexs(w.bytes()), hexs(raw_body)) << field;
    // A wrong membership key is refused.
    EXPECT_FALSE(mls::unprotect_public(suite, std::get<mls::PublicMessage>(msg->message), context,
                                       util::Bytes(32, 1)));
  }
};

TEST(MessageProtection, MatchesPublishedVectors) {
  int n = mls_test::for_suite1(mls_test::load_vectors("message-protection.json"), [&](const nlohmann::json& c) {
    ProtectionFixture f(c);
    auto proposal = *mls::tls::decode<mls::Proposal>(hex(c["proposal"]));
    auto commit = *mls::tls::decode<mls::Commit>(hex(c["commit"]));
    auto app = hex(c["application"]);
    f.check_public("proposal_pub", hex(c["proposal"]));
    f.check_public("commit_pub", hex(c["commit"]));

    // Published private messages open.
    for (const char* field : {"proposal_priv", "commit_priv", "application_priv"}) {
      auto st = f.tree();
      (void)f.open_private<int>(field, st);
    }
    auto st = f.tree();
    auto opened = f.open_private<int>("application_priv", st);
    EXPECT_EQ(std::get<util::Bytes>(opened.content.content), app);

    // Our own protection round-trips, public and private.
    std::vector<std::variant<util::Bytes, mls::Proposal, mls::Commit>> bodies{proposal, commit, app};
    for (auto& body : bodies) {
      bool is_app = std::holds_alternative<util::Bytes>(body);
      auto pub_ac = mls::sign_framed_content(f.suite, mls::WireFormat::public_message, f.framed(body), f.context,
                                             hex(c["signature_priv"]));
      ASSERT_TRUE(pub_ac);
      if (std::holds_alternative<mls::Commit>(body)) pub_ac->auth.confirmation_tag = util::Bytes(32, 9);
      auto pub = mls::protect_public(f.suite, *pub_ac, f.context, hex(c["membership_key"]));
      EXPECT_EQ(pub.has_value(), !is_app) << "application data is never sent in the clear";
      if (pub) {
        auto back = mls::unprotect_public(f.suite, *pub, f.context, hex(c["membership_key"]));
        ASSERT_TRUE(back);
        EXPECT_TRUE(mls::verify_framed_content(f.suite, *back, f.context, hex(c["signature_pub"])));
      }
      auto priv_ac = mls::sign_framed_content(f.suite, mls::WireFormat::private_message, f.framed(body), f.context,
                                              hex(c["signature_priv"]));
      ASSERT_TRUE(priv_ac);
      if (std::holds_alternative<mls::Commit>(body)) priv_ac->auth.confirmation_tag = util::Bytes(32, 9);
      auto send_tree = f.tree();
      auto recv_tree = f.tree();
      auto priv = mls::protect_private(f.suite, *priv_ac, send_tree, hex(c["sender_data_secret"]), 0);
      ASSERT_TRUE(priv);
      auto back = mls::unprotect_private(f.suite, *priv, recv_tree, hex(c["sender_data_secret"]));
      ASSERT_TRUE(back) << back.error();
      EXPECT_TRUE(mls::verify_framed_content(f.suite, *back, f.context, hex(c["signature_pub"])));
      // Tampering with either ciphertext is detected.
      for (auto* field : {&priv->ciphertext, &priv->encrypted_sender_data}) {
        auto tampered = *priv;
        auto t2 = f.tree();
        (tampered.*(&mls::PrivateMessage::ciphertext)) = priv->ciphertext;
        auto& target = field == &priv->ciphertext ? tampered.ciphertext : tampered.encrypted_sender_data;
        target[target.size() / 2] ^= 0x40;
        EXPECT_FALSE(mls::unprotect_private(f.suite, tampered, t2, hex(c["sender_data_secret"])));
      }
    }
  });
  EXPECT_EQ(n, 1);
}

}  // namespace
