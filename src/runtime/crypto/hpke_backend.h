#pragma once
// HPKE sealing of short secrets to X25519 wrapping keys, behind an interface
// so that the crypto provider can be built over another implementation.
// The caller chooses info and additional data; no label is added here.
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"

namespace qor::runtime::crypto::hpke_backend {

struct HpkeBackendError {
  enum class Kind { InvalidKeyInput, SealFailed, OpenFailed };
  Kind kind;
  std::string message;
  std::string to_string() const;
  bool operator==(const HpkeBackendError&) const = default;
};

template <class T>
using Result = tl::expected<T, HpkeBackendError>;

struct SealOutput {
  util::Bytes enc;         // 32 bytes
  util::Bytes ciphertext;  // plaintext length + 16
};

struct WrappingKeyPair {
  util::Bytes public_key;    // 32 bytes
  util::SecretBytes secret;  // 32 bytes, wiped on release
};

// Shared between tasks; implementations hold no per-call state.
class HpkeBackend {
 public:
  virtual ~HpkeBackend() = default;
  virtual Result<SealOutput> seal(util::ByteView recipient_public, util::ByteView info, util::ByteView aad,
                                  util::ByteView plaintext) const = 0;
  virtual Result<util::Bytes> unseal(util::ByteView secret_key, util::ByteView enc, util::ByteView info,
                                     util::ByteView aad, util::ByteView ciphertext) const = 0;
  virtual WrappingKeyPair generate_wrapping_keypair() const = 0;
};

// Base mode, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-128-GCM.
class ProductionHpkeBackend final : public HpkeBackend {
 public:
  Result<SealOutput> seal(util::ByteView recipient_public, util::ByteView info, util::ByteView aad,
                          util::ByteView plaintext) const override;
  Result<util::Bytes> unseal(util::ByteView secret_key, util::ByteView enc, util::ByteView info, util::ByteView aad,
                             util::ByteView ciphertext) const override;
  WrappingKeyPair generate_wrapping_keypair() const override;
};

}  // namespace qor::runtime::crypto::hpke_backend
