// Seeds of the group layer: published messages, a fixed group and the credentials it carries.
#include "make_seeds.h"

#include "mls/credential/credential.h"
#include "mls/credential/memory_keys.h"
#include "mls/group/ratchet.h"
#include "mls_fixture.h"
#include "qor_mls_fixture.h"

namespace seeds {

void mls_seeds() {
  // Published messages: the first two suites' entries.
  auto vectors = nlohmann::json::parse(read_text(fs::path(QOR_TEST_VECTORS) / "mls" / "messages.json"));
  const std::map<std::string, std::uint8_t> selector = {
      {"mls_welcome", 0}, {"mls_group_info", 0}, {"mls_key_package", 0}, {"public_message_application", 0},
      {"public_message_proposal", 0}, {"public_message_commit", 0}, {"private_message", 0},
      {"ratchet_tree", 4}, {"commit", 7}, {"group_secrets", 7}};
  for (std::size_t i = 0; i < 2 && i < vectors.size(); ++i)
    for (const auto& [name, sel] : selector) {
      auto bytes = util::hex_decode(vectors[i][name].get<std::string>());
      if (bytes) put("mls_decode", "vector" + std::to_string(i) + "-" + name, with_selector(sel, *bytes));
    }

  auto fx = fuzzing::make_mls_fixture();
  auto& kp = fx.bob_key_package.key_package;
  put("mls_decode", "key-package", with_selector(1, mls::tls::encode(kp)));
  put("mls_decode", "welcome", with_selector(2, mls::tls::encode(std::get<mls::Welcome>(fx.welcome.message))));
  put("mls_decode", "group-info", with_selector(3, mls::tls::encode(fx.alice.group_info())));
  put("mls_decode", "ratchet-tree", with_selector(4, mls::encode_ratchet_tree(fx.alice.tree())));
  put("mls_decode", "group-state", with_selector(5, fx.bob_state));
  put("mls_decode", "leaf-node", with_selector(6, mls::tls::encode(kp.leaf_node)));

  // Each message must open for Bob as the target restores him, or the seed
  // would only exercise the refusal paths.
  auto put_for_bob = [&](const std::string& name, const mls::MlsMessage& m) {
    auto bob = mls::Group::deserialize(fx.bob_state);
    if (!bob || !bob->process(m, 1'700'000'000)) {
      std::cerr << "mls_group seed " << name << " does not open for the fixed group\n";
      std::exit(1);
    }
    put("mls_group", name, mls::tls::encode(m));
  };
  put("mls_group", "welcome", mls::tls::encode(fx.welcome));
  Bytes reordered;
  for (int i = 0; i < 3; ++i) {
    auto m = fx.alice.encrypt_application(Bytes(static_cast<std::size_t>(i * 10 + 1), 0x61), Bytes(2, 0x62));
    put_for_bob("application-" + std::to_string(i), *m);
    auto b = mls::tls::encode(*m);
    reordered.insert(reordered.begin(), b.begin(), b.end());
  }
  put("mls_group", "applications-reversed", reordered);
  auto update = fx.alice.propose_update({});
  put_for_bob("proposal-update", *update);
  auto commit = fx.alice.commit({});
  put_for_bob("commit", commit->commit);
  // Sequences: the proposal then the commit that takes it by reference, and
  // application messages out of order.
  Bytes sequence = mls::tls::encode(*update);
  auto commit_bytes = mls::tls::encode(commit->commit);
  sequence.insert(sequence.end(), commit_bytes.begin(), commit_bytes.end());
  put("mls_group", "proposal-then-commit", sequence);
  put("mls_group", "group-info", mls::tls::encode(commit->group_info));
  fx.alice.discard_pending_commit();
}

void qor_mls_seeds() {
  namespace qc = qor::mls::credential;
  auto did = qor::did::did_from_ed25519_public_key(qor::did::PublicKey{5}).as_str();
  auto cred = qc::QorCredential::create(did, std::string("token"), qor::did::SigningKeyId::Agent);
  auto cred_bytes = must(cred->to_bytes());
  put("qor_mls", "credential", cred_bytes);
  put("qor_mls", "credential-named", must(record::to_msgpack(*cred)));
  auto plain = qc::QorCredential::create(did, std::nullopt, qor::did::SigningKeyId::Active);
  put("qor_mls", "credential-plain", must(plain->to_bytes()));
  qc::InMemoryMemberKeys keys;
  (void)keys.add(did, qor::did::SigningKeyId::Active, Bytes(32, 6));
  auto bound = qc::bind_credential(*plain, Bytes(32, 7), keys);
  if (!bound) std::exit(1);
  put("qor_mls", "credential-bound", must(bound->to_bytes()));

  auto suite = mls::CipherSuite::default_suite();
  auto signer = suite.generate_signature_key_pair();
  mls::LeafNodeOptions options;
  options.capabilities.extensions = {0xFF01, 0xFF02};
  options.extensions = {mls::Extension{0xFF01, Bytes(32, 0xAB)}, mls::Extension{0xFF02, util::to_bytes("{}")}};
  auto kp = mls::create_key_package(suite, mls::Credential::basic(cred_bytes), signer, options);
  if (!kp) std::exit(1);
  put("qor_mls", "key-package", mls::tls::encode(kp->key_package));
}

// Group-layer message sequences for Bob of the fixed group, each message
// behind a two-byte length. Every message must be read by Bob, or the seed
// would only exercise the refusal paths.
void qor_mls_decrypt_seeds() {
  namespace g = qor::mls::group;
  namespace e = qor::mls::encrypt;
  auto seed = [](const std::string& name, auto&& make) {
    auto fx = fuzzing::make_qor_mls_fixture();
    std::vector<Bytes> messages = make(*fx);
    auto bob = fuzzing::load_bob(*fx);
    Bytes framed;
    for (const auto& m : messages) {
      if (!e::decrypt_with_sender_did(bob, m, fx->clock)) {
        std::cerr << "qor_mls_decrypt seed " << name << " is not read by the fixed group\n";
        std::exit(1);
      }
      framed.push_back(static_cast<std::uint8_t>(m.size() >> 8));
      framed.push_back(static_cast<std::uint8_t>(m.size()));
      framed.insert(framed.end(), m.begin(), m.end());
    }
    put("qor_mls_decrypt", name, framed);
  };
  auto app = [](fuzzing::QorMlsFixture& fx, std::string_view text) {
    auto m = fuzzing::must_ok(e::encrypt(fx.alice, util::as_bytes(text)));
    return fuzzing::must_ok(e::serialize_ciphertext(m));
  };
  seed("applications", [&](fuzzing::QorMlsFixture& fx) {
    return std::vector<Bytes>{app(fx, "one"), app(fx, "two"), app(fx, std::string(300, 'x'))};
  });
  seed("add-then-application", [&](fuzzing::QorMlsFixture& fx) {
    Bytes commit;
    fuzzing::fixture_invite(fx, "carol", &commit);
    return std::vector<Bytes>{commit, app(fx, "after the add")};
  });
  seed("update-then-application", [&](fuzzing::QorMlsFixture& fx) {
    g::WrappingKey key;
    key.fill(0xA2);
    auto update = fuzzing::must_ok(qor::mls::ratchet::propose_update_with_wrapping_key(fx.alice, key));
    return std::vector<Bytes>{::mls::tls::encode(update), app(fx, "after the update")};
  });
  seed("remove-bob", [&](fuzzing::QorMlsFixture& fx) {
    auto removed = fuzzing::must_ok(g::remove_member(fx.alice, 1));
    return std::vector<Bytes>{::mls::tls::encode(removed.commit)};
  });
}

}  // namespace seeds
