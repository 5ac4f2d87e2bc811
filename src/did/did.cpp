#include "did/did.h"
#include "bytes/quote.h"

#include "primitives/primitives.h"

#include <cstdio>

#include "zbase32/zbase32.h"

namespace qor::did {

std::ostream& operator<<(std::ostream& os, const DID& did) { return os << did.as_str(); }

std::string quoted(std::string_view text) { return util::debug_quoted(text); }

std::string debug_text(const DID& did) { return "DID(" + util::debug_quoted(did.as_str()) + ")"; }

tl::expected<PublicKey, std::string> extract_public_key_from_did(std::string_view did) {
  const std::string whole(did);
  if (did.size() < 9 || did.substr(0, 8) != DID_DHT_PREFIX || did[8] != 'z') {
    return tl::unexpected("unsupported DID format: " + whole);
  }
  const auto suffix = did.substr(9);
  auto decoded = zbase32::decode(suffix);
  if (!decoded) return tl::unexpected("z-base-32 decode failed for DID: " + whole);
  if (decoded->size() != 32) {
    return tl::unexpected("DID public key must be 32 bytes, got " + std::to_string(decoded->size()));
  }
  auto expected = zbase32::encode(*decoded);
  if (expected != suffix) {
    return tl::unexpected("did:dht z-base-32 payload is not canonical (expected \"" + expected +
                          "\", got \"" + std::string(suffix) + "\") for DID: " + whole);
  }
  PublicKey key;
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return key;
}

DID did_from_ed25519_public_key(const PublicKey& key) {
  return DID(std::string(DID_DHT_PREFIX) + "z" + zbase32::encode(key));
}

std::string_view to_text(SigningKeyId id) {
  return id == SigningKeyId::Active ? "#active" : "#agent";
}

std::ostream& operator<<(std::ostream& os, SigningKeyId id) { return os << to_text(id); }

tl::expected<SigningKeyId, std::string> parse_signing_key_id(std::string_view text) {
  if (text == "#active") return SigningKeyId::Active;
  if (text == "#agent") return SigningKeyId::Agent;
  return tl::unexpected("unknown SigningKeyId: " + std::string(text) +
                        ", expected \"#active\" or \"#agent\"");
}

std::array<std::uint8_t, 32> did_routing_id(const DID& did) {
  return primitives::sha256(util::as_bytes("qor:did:" + did.as_str()));
}

}  // namespace qor::did
