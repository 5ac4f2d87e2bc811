#pragma once
// Records of the "qorid/1.0" proof of DID control: the verifier's challenge,
// the prover's response, and the errors of the flow with their stable codes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "did/did.h"

namespace qor::protocol::identity::qorid {

inline constexpr std::string_view QORID_PROTOCOL = "qorid/1.0";

struct QorIdChallenge {
  std::string protocol;
  std::array<std::uint8_t, 32> nonce{};
  std::string audience;
  std::uint64_t issued_at = 0;   // milliseconds since the Unix epoch
  std::uint64_t expires_at = 0;  // milliseconds since the Unix epoch
  bool operator==(const QorIdChallenge&) const = default;
};

struct QorIdResponse {
  std::string protocol;
  did::DID did;
  did::SigningKeyId signing_key_id = did::SigningKeyId::Active;
  std::array<std::uint8_t, 32> nonce{};
  std::string audience;
  std::uint64_t signed_at = 0;
  std::array<std::uint8_t, 64> signature{};
  bool operator==(const QorIdResponse&) const = default;
};

struct QorIdError {
  enum class Kind {
    ChallengeInvalid,
    AudienceMismatch,
    TimestampInvalid,
    DidResolutionFailed,
    KeyNotAuthorized,
    SignatureInvalid,
    DocumentStale,
    SigningFailed,
    InvalidInput
  };
  Kind kind;
  std::string message;  // DidResolutionFailed, SigningFailed, InvalidInput
  std::string_view code() const;
  std::string text() const;
};

// The protocol-id rule of both readers.
tl::expected<void, std::string> check_protocol(std::string_view received);

// Hexadecimal fields: lower case on writing; either case on reading, with the
// odd-length, bad-character and length checks in that order.
tl::expected<std::array<std::uint8_t, 32>, std::string> decode_hex_32(std::string_view text);
tl::expected<std::array<std::uint8_t, 64>, std::string> decode_hex_64(std::string_view text);

}  // namespace qor::protocol::identity::qorid
