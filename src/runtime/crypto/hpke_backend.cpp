#include "runtime/crypto/hpke_backend.h"

#include "protocol/crypto/hpke.h"
#include "protocol/crypto/key_protocol.h"

namespace qor::runtime::crypto::hpke_backend {

namespace phpke = protocol::crypto::hpke;

std::string HpkeBackendError::to_string() const {
  switch (kind) {
    case Kind::InvalidKeyInput:
      return "invalid HPKE key input: " + message;
    case Kind::SealFailed:
      return "HPKE seal failed: " + message;
    case Kind::OpenFailed:
      return "HPKE open failed: " + message;
  }
  return message;
}

Result<SealOutput> ProductionHpkeBackend::seal(util::ByteView recipient_public, util::ByteView info,
                                               util::ByteView aad, util::ByteView plaintext) const {
  auto sealed = phpke::seal(recipient_public, info, aad, plaintext);
  if (!sealed) return tl::unexpected(HpkeBackendError{HpkeBackendError::Kind::SealFailed, sealed.error().message()});
  return SealOutput{std::move(sealed->enc), std::move(sealed->ciphertext)};
}

Result<util::Bytes> ProductionHpkeBackend::unseal(util::ByteView secret_key, util::ByteView enc, util::ByteView info,
                                                  util::ByteView aad, util::ByteView ciphertext) const {
  if (enc.size() != 32)
    return tl::unexpected(HpkeBackendError{HpkeBackendError::Kind::InvalidKeyInput,
                                           "HPKE enc must be 32 bytes, got " + std::to_string(enc.size())});
  auto opened = phpke::open(secret_key, enc, info, aad, ciphertext);
  if (!opened) return tl::unexpected(HpkeBackendError{HpkeBackendError::Kind::OpenFailed, opened.error().message()});
  return std::move(*opened);
}

WrappingKeyPair ProductionHpkeBackend::generate_wrapping_keypair() const {
  auto pair = protocol::crypto::sender_keys::key_protocol_verify::generate_wrapping_keypair();
  return WrappingKeyPair{std::move(pair.public_key), std::move(pair.secret)};
}

}  // namespace qor::runtime::crypto::hpke_backend
