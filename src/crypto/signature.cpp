#include "crypto/signature.h"

#include "primitives/primitives.h"

namespace qor::crypto {

tl::expected<void, std::string> verify_ed25519_signature(util::ByteView public_key, util::ByteView message,
                                                         util::ByteView signature) {
  if (public_key.size() != primitives::ED25519_PUBLIC_LEN)
    return tl::unexpected("public key must be 32 bytes, got " + std::to_string(public_key.size()));
  if (!primitives::ed25519_point_decodes(public_key))
    return tl::unexpected(std::string("invalid public key: bytes do not decode to a curve point"));
  if (signature.size() != primitives::ED25519_SIGNATURE_LEN)
    return tl::unexpected("signature must be 64 bytes, got " + std::to_string(signature.size()));
  if (!primitives::ed25519_verify(public_key, message, signature))
    return tl::unexpected(std::string(
        "signature verification failed: equation not satisfied, S not reduced, or a small-order key or R"));
  return {};
}

}  // namespace qor::crypto
