#pragma once
// The group context, the per-epoch key schedule, the transcript hashes and the
// exporter.
#include <cstdint>

#include "mls/common.h"
#include "mls/credential.h"
#include "mls/crypto.h"

namespace mls {

struct GroupContext {
  std::uint16_t version = PROTOCOL_VERSION_MLS10;
  std::uint16_t cipher_suite = 1;
  Bytes group_id;
  std::uint64_t epoch = 0;
  Bytes tree_hash;
  Bytes confirmed_transcript_hash;
  ExtensionList extensions;
  void encode(tls::Writer& w) const;
  static GroupContext decode(tls::Reader& r);
  friend bool operator==(const GroupContext&, const GroupContext&) = default;
};

// The secrets of one epoch, derived from the previous init secret, the commit
// secret and the new group context.
struct EpochSecrets {
  SecretBytes joiner_secret;
  SecretBytes welcome_secret;
  SecretBytes epoch_secret;
  SecretBytes sender_data_secret;
  SecretBytes encryption_secret;
  SecretBytes exporter_secret;
  SecretBytes external_secret;
  SecretBytes confirmation_key;
  SecretBytes membership_key;
  SecretBytes resumption_psk;
  SecretBytes epoch_authenticator;
  SecretBytes init_secret;
};

class KeySchedule {
 public:
  // joiner_secret = ExpandWithLabel(Extract(init_secret, commit_secret), "joiner", context)
  static Result<SecretBytes> joiner_secret(const CipherSuite& suite, ByteView init_secret, ByteView commit_secret,
                                           ByteView group_context);
  // All secrets from the joiner secret on; psk_secret empty means "no PSK" (all zeros).
  static Result<EpochSecrets> from_joiner(const CipherSuite& suite, ByteView joiner_secret, ByteView psk_secret,
                                          ByteView group_context);
  static Result<EpochSecrets> derive(const CipherSuite& suite, ByteView init_secret, ByteView commit_secret,
                                     ByteView psk_secret, ByteView group_context);
  static Result<SecretBytes> welcome_secret(const CipherSuite& suite, ByteView joiner_secret, ByteView psk_secret);
  // Key and nonce that protect the GroupInfo of a Welcome.
  static Result<std::pair<SecretBytes, SecretBytes>> welcome_key_nonce(const CipherSuite& suite,
                                                                       ByteView welcome_secret);
  static Result<SecretBytes> export_secret(const CipherSuite& suite, ByteView exporter_secret, std::string_view label,
                                           ByteView context, std::size_t length);
};

// Transcript hashes chain every commit of the group.
Bytes confirmed_transcript_hash(const CipherSuite& suite, ByteView interim_before,
                                ByteView confirmed_transcript_hash_input);
Bytes interim_transcript_hash(const CipherSuite& suite, ByteView confirmed, ByteView confirmation_tag);

}  // namespace mls
