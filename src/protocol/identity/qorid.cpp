#include "protocol/identity/qorid.h"

#include "bytes/hex.h"

namespace qor::protocol::identity::qorid {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <std::size_t N>
tl::expected<std::array<std::uint8_t, N>, std::string> decode_hex(std::string_view text, std::string_view length_error) {
  if (text.size() % 2 != 0) return tl::unexpected(std::string("Odd number of digits"));
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hex_value(text[i]) < 0) {
      return tl::unexpected("Invalid character '" + std::string(1, text[i]) + "' at position " + std::to_string(i));
    }
  }
  if (text.size() != 2 * N) return tl::unexpected(std::string(length_error));
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = static_cast<std::uint8_t>(hex_value(text[2 * i]) * 16 + hex_value(text[2 * i + 1]));
  }
  return out;
}

}  // namespace

std::string_view QorIdError::code() const {
  static constexpr std::string_view CODES[] = {"QOR-IDENT-1030", "QOR-IDENT-1031", "QOR-IDENT-1032",
                                               "QOR-IDENT-1033", "QOR-IDENT-1034", "QOR-IDENT-1035",
                                               "QOR-IDENT-1036", "QOR-IDENT-1037", "QOR-IDENT-1038"};
  return CODES[static_cast<std::size_t>(kind)];
}

std::string QorIdError::text() const {
  const std::string c = "(" + std::string(code()) + ")";
  switch (kind) {
    case Kind::ChallengeInvalid: return "challenge expired or nonce mismatch " + c;
    case Kind::AudienceMismatch: return "audience mismatch " + c;
    case Kind::TimestampInvalid: return "timestamp invalid " + c;
    case Kind::DidResolutionFailed: return "DID resolution failed " + c + ": " + message;
    case Kind::KeyNotAuthorized: return "signing key not authorized " + c;
    case Kind::SignatureInvalid: return "signature invalid " + c;
    case Kind::DocumentStale: return "DID document stale " + c;
    case Kind::SigningFailed: return "signing failed " + c + ": " + message;
    case Kind::InvalidInput: return "invalid input " + c + ": " + message;
  }
  return {};
}

tl::expected<void, std::string> check_protocol(std::string_view received) {
  if (received == QORID_PROTOCOL) return {};
  return tl::unexpected("unsupported QORID protocol version: " + std::string(received) + ", expected " +
                        std::string(QORID_PROTOCOL));
}

tl::expected<std::array<std::uint8_t, 32>, std::string> decode_hex_32(std::string_view text) {
  return decode_hex<32>(text, "expected exactly 32 bytes (64 hex chars)");
}

tl::expected<std::array<std::uint8_t, 64>, std::string> decode_hex_64(std::string_view text) {
  return decode_hex<64>(text, "expected exactly 64 bytes (128 hex chars)");
}

namespace {

// Reads a JSON string and decodes it with `decode`, failing with its text.
template <class T, class Decode>
record::Status read_hex(jsonio::Reader& r, T& out, Decode decode) {
  std::string text;
  if (auto s = record::Codec<std::string>::read_json(r, text); !s) return s;
  auto bytes = decode(text);
  if (!bytes) return record::fail(record::custom(bytes.error()));
  out = *bytes;
  return {};
}

}  // namespace

record::Status deserialize_protocol(jsonio::Reader& r, std::string& out) {
  std::string text;
  if (auto s = record::Codec<std::string>::read_json(r, text); !s) return s;
  if (auto ok = check_protocol(text); !ok) return record::fail(record::custom(ok.error()));
  out = std::move(text);
  return {};
}

record::Json hex_32_codec::to_json(const T& v) { return util::hex_encode(v); }
record::Status hex_32_codec::read_json(jsonio::Reader& r, T& out) { return read_hex(r, out, decode_hex_32); }
record::Json hex_64_codec::to_json(const T& v) { return util::hex_encode(v); }
record::Status hex_64_codec::read_json(jsonio::Reader& r, T& out) { return read_hex(r, out, decode_hex_64); }

}  // namespace qor::protocol::identity::qorid
