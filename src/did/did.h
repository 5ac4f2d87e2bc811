#pragma once
// The DID value type and signing-key identifiers. A DID is held as its text
// and validated only when its key is needed (extract_public_key_from_did).
#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"

namespace qor::did {

class DID {
 public:
  DID() = default;
  explicit DID(std::string text) : text_(std::move(text)) {}
  // Wraps any text; checks nothing.
  static DID from(std::string_view text) { return DID(std::string(text)); }

  const std::string& as_str() const { return text_; }
  bool operator==(const DID&) const = default;
  auto operator<=>(const DID&) const = default;

 private:
  std::string text_;
};

// Display form: the text unchanged.
std::ostream& operator<<(std::ostream& os, const DID& did);
// Debug form: DID("...") with the text quoted and escaped.
std::string debug_text(const DID& did);

// A text as a double-quoted literal with backslash escapes for quotes,
// backslashes and control characters, as debug output shows strings.
std::string quoted(std::string_view text);

inline constexpr std::string_view DID_DHT_PREFIX = "did:dht:";
inline constexpr std::size_t CANONICAL_DID_LENGTH = 61;

using PublicKey = std::array<std::uint8_t, 32>;

// The 32-byte Ed25519 key of a canonical did:dht DID ("did:dht:", the marker
// 'z', 52 z-base-32 characters). Every other form is refused with a text
// naming the step that failed. The key is not checked to be a curve point.
tl::expected<PublicKey, std::string> extract_public_key_from_did(std::string_view did);
inline tl::expected<PublicKey, std::string> extract_public_key_from_did(const DID& did) {
  return extract_public_key_from_did(did.as_str());
}

// The inverse: the canonical DID text of a 32-byte key.
DID did_from_ed25519_public_key(const PublicKey& key);

// The routing id relays carry a DID's traffic under: SHA-256 of "qor:did:"
// followed by the DID text.
std::array<std::uint8_t, 32> did_routing_id(const DID& did);

enum class SigningKeyId { Active, Agent };

// "#active" or "#agent": the display and the encoded form.
std::string_view to_text(SigningKeyId id);
std::ostream& operator<<(std::ostream& os, SigningKeyId id);
// Refuses every other text with
// unknown SigningKeyId: {text}, expected "#active" or "#agent".
tl::expected<SigningKeyId, std::string> parse_signing_key_id(std::string_view text);

}  // namespace qor::did

template <>
struct std::hash<qor::did::DID> {
  std::size_t operator()(const qor::did::DID& d) const noexcept {
    return std::hash<std::string>{}(d.as_str());
  }
};
