#pragma once
// The one Ed25519 check that every signature of the system goes through.
#include <string>

#include <tl/expected.hpp>

#include "bytes/bytes.h"

namespace qor::crypto {

// Strict RFC 8032 verification over the message bytes as given (no hashing
// added): canonical S, no small-order key or R. Lengths are part of the check.
// Failure texts:
//   "public key must be 32 bytes, got {n}"
//   "invalid public key: {detail}"
//   "signature must be 64 bytes, got {n}"
//   "signature verification failed: {detail}"
tl::expected<void, std::string> verify_ed25519_signature(util::ByteView public_key, util::ByteView message,
                                                         util::ByteView signature);

}  // namespace qor::crypto
