#include "mls/key_schedule.h"

namespace mls {

void GroupContext::encode(tls::Writer& w) const {
  w.u16(version);
  w.u16(cipher_suite);
  w.opaque(group_id);
  w.u64(epoch);
  w.opaque(tree_hash);
  w.opaque(confirmed_transcript_hash);
  tls::write_vector(w, extensions);
}

GroupContext GroupContext::decode(tls::Reader& r) {
  GroupContext c;
  c.version = r.u16();
  c.cipher_suite = r.u16();
  c.group_id = r.opaque();
  c.epoch = r.u64();
  c.tree_hash = r.opaque();
  c.confirmed_transcript_hash = r.opaque();
  c.extensions = tls::read_vector<Extension>(r);
  return c;
}

Result<SecretBytes> KeySchedule::joiner_secret(const CipherSuite& suite, ByteView init_secret,
                                               ByteView commit_secret, ByteView group_context) {
  auto prk = suite.extract(init_secret, commit_secret);
  return suite.expand_with_label(prk.view(), "joiner", group_context, suite.hash_size());
}

namespace {
SecretBytes member_prk(const CipherSuite& suite, ByteView joiner_secret, ByteView psk_secret) {
  Bytes zeros(suite.hash_size(), 0);
  return suite.extract(joiner_secret, psk_secret.empty() ? ByteView(zeros) : psk_secret);
}
}  // namespace

Result<SecretBytes> KeySchedule::welcome_secret(const CipherSuite& suite, ByteView joiner_secret,
                                                ByteView psk_secret) {
  auto prk = member_prk(suite, joiner_secret, psk_secret);
  return suite.derive_secret(prk.view(), "welcome");
}

Result<EpochSecrets> KeySchedule::from_joiner(const CipherSuite& suite, ByteView joiner_secret, ByteView psk_secret,
                                              ByteView group_context) {
  EpochSecrets s;
  s.joiner_secret = SecretBytes(joiner_secret);
  auto prk = member_prk(suite, joiner_secret, psk_secret);
  MLS_ASSIGN(s.welcome_secret, suite.derive_secret(prk.view(), "welcome"));
  MLS_ASSIGN(s.epoch_secret, suite.expand_with_label(prk.view(), "epoch", group_context, suite.hash_size()));
  auto e = s.epoch_secret.view();
  MLS_ASSIGN(s.sender_data_secret, suite.derive_secret(e, "sender data"));
  MLS_ASSIGN(s.encryption_secret, suite.derive_secret(e, "encryption"));
  MLS_ASSIGN(s.exporter_secret, suite.derive_secret(e, "exporter"));
  MLS_ASSIGN(s.external_secret, suite.derive_secret(e, "external"));
  MLS_ASSIGN(s.confirmation_key, suite.derive_secret(e, "confirm"));
  MLS_ASSIGN(s.membership_key, suite.derive_secret(e, "membership"));
  MLS_ASSIGN(s.resumption_psk, suite.derive_secret(e, "resumption"));
  MLS_ASSIGN(s.epoch_authenticator, suite.derive_secret(e, "authentication"));
  MLS_ASSIGN(s.init_secret, suite.derive_secret(e, "init"));
  return s;
}

Result<EpochSecrets> KeySchedule::derive(const CipherSuite& suite, ByteView init_secret, ByteView commit_secret,
                                         ByteView psk_secret, ByteView group_context) {
  MLS_ASSIGN(auto joiner, joiner_secret(suite, init_secret, commit_secret, group_context));
  return from_joiner(suite, joiner.view(), psk_secret, group_context);
}

Result<std::pair<SecretBytes, SecretBytes>> KeySchedule::welcome_key_nonce(const CipherSuite& suite,
                                                                           ByteView welcome_secret) {
  MLS_ASSIGN(auto key, suite.expand_with_label(welcome_secret, "key", {}, suite.aead_key_size()));
  MLS_ASSIGN(auto nonce, suite.expand_with_label(welcome_secret, "nonce", {}, suite.aead_nonce_size()));
  return std::make_pair(std::move(key), std::move(nonce));
}

Result<SecretBytes> KeySchedule::export_secret(const CipherSuite& suite, ByteView exporter_secret,
                                               std::string_view label, ByteView context, std::size_t length) {
  MLS_ASSIGN(auto derived, suite.derive_secret(exporter_secret, label));
  return suite.expand_with_label(derived.view(), "exported", suite.hash(context), length);
}

Bytes confirmed_transcript_hash(const CipherSuite& suite, ByteView interim_before,
                                ByteView confirmed_transcript_hash_input) {
  return suite.hash(util::concat({interim_before, confirmed_transcript_hash_input}));
}

Bytes interim_transcript_hash(const CipherSuite& suite, ByteView confirmed, ByteView confirmation_tag) {
  tls::Writer w;
  w.raw(confirmed);
  w.opaque(confirmation_tag);
  return suite.hash(w.bytes());
}

}  // namespace mls
