#pragma once
// The error of the broadcast content functions: a kind with its payload;
// to_string gives the message ("invalid content path: path must start with '/'").
#include <cstdint>
#include <ostream>
#include <string>

namespace qor::protocol::context::broadcast_content {

inline constexpr std::uint64_t MAX_BODY_BYTES = 10'485'760;                     // 10 MiB
inline constexpr std::uint64_t MAX_PAYLOAD_BYTES = MAX_BODY_BYTES + 65'536 + 4;  // framed

enum class BroadcastContentErrorKind : std::uint8_t {
  InvalidMagic,
  UnsupportedVersion,
  Deserialization,
  InvalidPath,
  InvalidMimeType,
  InvalidDeployId,
  BodyTooLarge,
  PayloadTooLarge,
  InvalidEtagFormat,
  EtagMismatch,
};

struct BroadcastContentError {
  BroadcastContentErrorKind kind;
  std::string message;   // the reason; the expected etag of EtagMismatch
  std::string actual;    // the computed etag of EtagMismatch
  std::uint64_t number = 0;  // version byte, body or payload length

  static BroadcastContentError of(BroadcastContentErrorKind kind, std::string message) {
    return {kind, std::move(message), {}, 0};
  }
  static BroadcastContentError sized(BroadcastContentErrorKind kind, std::uint64_t n) { return {kind, {}, {}, n}; }

  std::string to_string() const;
  bool operator==(const BroadcastContentError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const BroadcastContentError& e) { return os << e.to_string(); }

}  // namespace qor::protocol::context::broadcast_content
