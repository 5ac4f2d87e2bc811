#pragma once
// Records of the "qorid/1.0" proof of DID control: the verifier's challenge,
// the prover's response, and the errors of the flow with their stable codes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "did/did.h"
#include "did/did_codec.h"
#include "record/record.h"

namespace qor::protocol::identity::qorid {

inline constexpr std::string_view QORID_PROTOCOL = "qorid/1.0";

// The "protocol" field: written unchanged; read only when it is exactly
// "qorid/1.0" ("unsupported QORID protocol version: qorid/1.1, expected qorid/1.0").
record::Status deserialize_protocol(jsonio::Reader& r, std::string& out);
struct protocol_codec {
  static record::Json to_json(const std::string& v) { return v; }
  static record::Status read_json(jsonio::Reader& r, std::string& out) { return deserialize_protocol(r, out); }
};

// 32 and 64 bytes as strings of 64 and 128 hexadecimal digits: lower case on
// writing, either case on reading. These records have no MessagePack form.
struct hex_32_codec {
  using T = std::array<std::uint8_t, 32>;
  static record::Json to_json(const T& v);
  static record::Status read_json(jsonio::Reader& r, T& out);
};
struct hex_64_codec {
  using T = std::array<std::uint8_t, 64>;
  static record::Json to_json(const T& v);
  static record::Status read_json(jsonio::Reader& r, T& out);
};

struct QorIdChallenge {
  std::string protocol;
  std::array<std::uint8_t, 32> nonce{};
  std::string audience;
  std::uint64_t issued_at = 0;   // milliseconds since the Unix epoch
  std::uint64_t expires_at = 0;  // milliseconds since the Unix epoch
  bool operator==(const QorIdChallenge&) const = default;

  static constexpr std::string_view record_name = "QorIdChallenge";
  static constexpr auto fields() {
    using record::field;
    using C = QorIdChallenge;
    return std::tuple{field("protocol", &C::protocol, protocol_codec{}), field("nonce", &C::nonce, hex_32_codec{}),
                      field("audience", &C::audience), field("issued_at", &C::issued_at),
                      field("expires_at", &C::expires_at)};
  }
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

  static constexpr std::string_view record_name = "QorIdResponse";
  static constexpr auto fields() {
    using record::field;
    using R = QorIdResponse;
    return std::tuple{field("protocol", &R::protocol, protocol_codec{}), field("did", &R::did),
                      field("signing_key_id", &R::signing_key_id), field("nonce", &R::nonce, hex_32_codec{}),
                      field("audience", &R::audience), field("signed_at", &R::signed_at),
                      field("signature", &R::signature, hex_64_codec{})};
  }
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
