#pragma once
// Private keys never leave their holder: callers hold numeric handles and ask
// a custody service to sign, agree or derive with the key behind one.
#include <array>
#include <compare>
#include <cstdint>
#include <ostream>
#include <string>

#include <tl/expected.hpp>

#include "bytes/secret_bytes.h"
#include "platform/error.h"

namespace qor::platform {

struct KeyHandle {
  std::uint64_t value = 0;
  friend auto operator<=>(const KeyHandle&, const KeyHandle&) = default;
  friend std::ostream& operator<<(std::ostream& os, KeyHandle h) { return os << "KeyHandle(" << h.value << ")"; }
};

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// The 32-byte result of an X25519 agreement, wiped when released.
class SharedSecret {
 public:
  explicit SharedSecret(util::SecretBytes bytes) : bytes_(std::move(bytes)) {}
  util::ByteView view() const { return bytes_.view(); }
  std::size_t size() const { return bytes_.size(); }
  friend bool operator==(const SharedSecret&, const SharedSecret&) = default;
  friend std::ostream& operator<<(std::ostream& os, const SharedSecret&) { return os << "[REDACTED]"; }

 private:
  util::SecretBytes bytes_;
};

struct PseudonymKeypair {
  PublicKey public_key;
  KeyHandle handle;
};

constexpr std::size_t SEED_LEN = 32;

class KeyCustody {
 public:
  virtual ~KeyCustody() = default;
  virtual Result<KeyHandle> generate_keypair(KeyType type) = 0;
  // Deterministic Ed25519 over the message bytes as given.
  virtual Result<Signature> sign(KeyHandle handle, util::ByteView message) = 0;
  virtual Result<PublicKey> public_key(KeyHandle handle) = 0;
  virtual Result<void> destroy_key(KeyHandle handle) = 0;
  virtual Result<PseudonymKeypair> derive_pseudonym(KeyHandle handle, util::ByteView context_id) = 0;
  virtual Result<SharedSecret> ed25519_to_x25519_agree(KeyHandle handle, const PublicKey& peer_x25519) = 0;
  // Fresh random bytes; not kept.
  virtual Result<util::SecretBytes> generate_ephemeral_ed25519_seed() = 0;
  // Takes an existing 32-byte Ed25519 seed into custody.
  virtual Result<KeyHandle> import_ed25519_signing_key(const util::SecretBytes& seed) = 0;
};

// X25519 between the Ed25519 key of `seed` (its unclamped SHA-512 half, the
// scalar Ed25519 itself uses) and the peer's key. Matches the agreement a peer
// computes with this key's Ed25519 public key converted to X25519.
SharedSecret x25519_agree_from_ed25519(const util::SecretBytes& seed, const PublicKey& peer_x25519);

// --- Committed next key of an identity ---------------------------------------

class PreRotationCustodyError {
 public:
  enum class Kind { HandleNotFound, Unavailable, DeclinedByUser, StorageFailed, InvalidCallbackData, PublicKeyMismatch };
  PreRotationCustodyError(Kind k, std::string m = {}) : kind_(k), message_(std::move(m)) {}
  Kind kind() const { return kind_; }
  std::string to_string() const;
  friend bool operator==(const PreRotationCustodyError&, const PreRotationCustodyError&) = default;
  friend std::ostream& operator<<(std::ostream& os, const PreRotationCustodyError& e) { return os << e.to_string(); }

 private:
  Kind kind_;
  std::string message_;
};

template <class T>
using PreRotationResult = tl::expected<T, PreRotationCustodyError>;

class PreRotationCustody {
 public:
  virtual ~PreRotationCustody() = default;
  virtual PreRotationResult<std::uint64_t> store_committed_pre_rotation_key(util::SecretBytes seed,
                                                                            const PublicKey& public_key) = 0;
  virtual PreRotationResult<PublicKey> committed_pre_rotation_public_key(std::uint64_t handle) = 0;
  // Removes the entry and hands out its seed.
  virtual PreRotationResult<util::SecretBytes> take_committed_pre_rotation_key(std::uint64_t handle) = 0;
};

}  // namespace qor::platform
