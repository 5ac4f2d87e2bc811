#include "runtime/crypto/mls/key_package_check.h"

#include "mls/crypto.h"
#include "mls/group/group.h"
#include "mls/tls_codec.h"

namespace qor::runtime::crypto::mls::key_package_check {

tl::expected<::mls::KeyPackage, std::string> decode(util::ByteView bytes) {
  return qor::mls::group::decode_key_package(bytes);
}

tl::expected<void, std::string> validate(const ::mls::KeyPackage& key_package) {
  if (key_package.version != ::mls::PROTOCOL_VERSION_MLS10)
    return tl::unexpected("protocol version " + std::to_string(key_package.version) + " is not MLS 1.0");
  auto suite = ::mls::CipherSuite::from_id(key_package.cipher_suite);
  if (!suite) return tl::unexpected(suite.error());
  auto ok = ::mls::validate_key_package(*suite, key_package, std::nullopt);
  if (!ok) return tl::unexpected(ok.error());
  return {};
}

std::string ciphersuite_name(std::uint16_t suite) {
  switch (suite) {
    case 0x0001:
      return "MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519";
    case 0x0002:
      return "MLS_128_DHKEMP256_AES128GCM_SHA256_P256";
    case 0x0003:
      return "MLS_128_DHKEMX25519_CHACHA20POLY1305_SHA256_Ed25519";
    case 0x0004:
      return "MLS_256_DHKEMX448_AES256GCM_SHA512_Ed448";
    case 0x0005:
      return "MLS_256_DHKEMP521_AES256GCM_SHA512_P521";
    case 0x0006:
      return "MLS_256_DHKEMX448_CHACHA20POLY1305_SHA512_Ed448";
    case 0x0007:
      return "MLS_256_DHKEMP384_AES256GCM_SHA384_P384";
    default:
      return "unknown ciphersuite " + std::to_string(suite);
  }
}

util::Bytes encode_key_package(const ::mls::KeyPackage& key_package) { return ::mls::tls::encode(key_package); }

}  // namespace qor::runtime::crypto::mls::key_package_check
