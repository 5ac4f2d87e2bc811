#pragma once
// The sender-key layer: AES-256-GCM under the sender's key, bound to context,
// sender, epoch and sequence, behind a 16-byte clear header (epoch, sequence).
#include <cstdint>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "protocol/crypto/sender_keys.h"

namespace qor::protocol::crypto::sender_keys::encrypt {

inline constexpr std::size_t HEADER_LEN = 16;

util::Bytes build_sender_aad(util::ByteView context, util::ByteView sender, std::uint64_t epoch,
                             std::uint64_t sequence);
util::Bytes build_sender_header(std::uint64_t epoch, std::uint64_t sequence, util::ByteView body);

struct ParsedHeader {
  std::uint64_t epoch;
  std::uint64_t sequence;
  util::ByteView body;  // view into the input
};
tl::expected<ParsedHeader, SenderKeyError> parse_sender_header(util::ByteView sealed);

// nonce (12) || ciphertext || tag (16).
tl::expected<util::Bytes, SenderKeyError> encrypt_sender_layer(util::ByteView key, util::ByteView plaintext,
                                                               util::ByteView context, util::ByteView sender,
                                                               std::uint64_t epoch, std::uint64_t sequence);
// Every failure is AuthenticationFailed, whatever its cause.
tl::expected<util::Bytes, SenderKeyError> decrypt_sender_layer(util::ByteView key, util::ByteView body,
                                                               util::ByteView context, util::ByteView sender,
                                                               std::uint64_t epoch, std::uint64_t sequence);

}  // namespace qor::protocol::crypto::sender_keys::encrypt
