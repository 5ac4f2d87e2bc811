#pragma once
// Sealing a sender key to one member's X25519 wrapping key, bound to the
// context, the sender and the key's epoch.
#include <cstdint>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"
#include "protocol/crypto/sender_keys.h"

namespace qor::protocol::crypto::sender_keys::key_protocol_verify {

// "qor-sender-key-v1" || u32 len || context || u32 len || sender || u64 epoch.
util::Bytes build_hpke_info(std::string_view context_id, std::string_view sender_did, std::uint64_t epoch);
// The same without the label.
util::Bytes build_hpke_aad(std::string_view context_id, std::string_view sender_did, std::uint64_t epoch);

struct SealedSenderKey {
  util::Bytes enc;         // 32 bytes
  util::Bytes ciphertext;  // 48 bytes
};
tl::expected<SealedSenderKey, SenderKeyError> hpke_seal_sender_key(const SenderKey& key,
                                                                   util::ByteView recipient_public,
                                                                   std::string_view context_id,
                                                                   std::string_view sender_did, std::uint64_t epoch);
tl::expected<SenderKey, SenderKeyError> hpke_open_sender_key(util::ByteView sealed, util::ByteView enc,
                                                             util::ByteView recipient_secret,
                                                             std::string_view context_id,
                                                             std::string_view sender_did, std::uint64_t epoch);

struct WrappingKeyPair {
  util::Bytes public_key;   // 32 bytes
  util::SecretBytes secret;  // 32 bytes, unclamped as drawn
};
WrappingKeyPair generate_wrapping_keypair();

}  // namespace qor::protocol::crypto::sender_keys::key_protocol_verify
