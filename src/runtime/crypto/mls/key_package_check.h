#pragma once
// Reading and structurally validating a received key package, shared by the
// backend and the provider (each words its own errors around these).
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "mls/key_package.h"

namespace qor::runtime::crypto::mls::key_package_check {

// One KeyPackage from the front of the bytes; the decoder's text on failure.
tl::expected<::mls::KeyPackage, std::string> decode(util::ByteView bytes);

// The checks RFC 9420 (section 10.1) requires of a received key package,
// under its own cipher suite and MLS 1.0; lifetime is left to the caller.
tl::expected<void, std::string> validate(const ::mls::KeyPackage& key_package);

// The RFC 9420 name of a cipher suite, or its number for an unassigned one.
std::string ciphersuite_name(std::uint16_t suite);

// Encodings of MLS values (TLS presentation language).
util::Bytes encode_key_package(const ::mls::KeyPackage& key_package);

}  // namespace qor::runtime::crypto::mls::key_package_check
