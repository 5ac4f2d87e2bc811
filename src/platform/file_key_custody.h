#pragma once
// Keys kept in one passphrase-encrypted key file (integers little-endian):
//   version 2: version (1) | Argon2id salt (16) | entry count (u32) |
//              passphrase verifier: nonce (12) | tag (16) | entries
//   version 1: version (1) | Argon2id salt (16) | entry count (u32) | entries
//   entry = type (1: Ed25519, 2: X25519, 0: destroyed) | nonce (12) |
//           AES-256-GCM ciphertext of the 32-byte secret (32) | tag (16)
// In version 2 the verifier is the AES-GCM tag of the empty string under the
// file key, so a wrong passphrase is refused at opening even when the file
// holds no live key, and every entry binds its type byte and position as
// associated data. Version 1 files (no verifier, no associated data) are read
// as they are and rewritten as version 2 by the first write once their
// passphrase is proven. New files are version 2.
// A key's handle is its entry position + 1. Destroying a key blanks its entry
// instead of removing it, so a handle names the same key for ever, in every
// process. Rewrites are serialised across processes by an flock on
// "<file>.lock", re-read the file under that lock, and prove the passphrase
// (verifier, or a stored entry in version 1) before writing. Pseudonym keys
// live in memory only, under handles from 2^63 up.
#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/key_custody.h"

namespace qor::platform {

class FileKeyCustody final : public KeyCustody {
 public:
  static constexpr std::uint64_t PSEUDONYM_HANDLE_BASE = 1ull << 63;

  // Opens the key file, creating it only when it does not exist.
  static Result<std::shared_ptr<FileKeyCustody>> open(const std::filesystem::path& path, util::ByteView passphrase);

  Result<util::SecretBytes> export_ed25519_signing_key(KeyHandle handle);

  Result<KeyHandle> generate_keypair(KeyType type) override;
  Result<Signature> sign(KeyHandle handle, util::ByteView message) override;
  Result<PublicKey> public_key(KeyHandle handle) override;
  Result<void> destroy_key(KeyHandle handle) override;
  Result<PseudonymKeypair> derive_pseudonym(KeyHandle handle, util::ByteView context_id) override;
  Result<SharedSecret> ed25519_to_x25519_agree(KeyHandle handle, const PublicKey& peer_x25519) override;
  Result<util::SecretBytes> generate_ephemeral_ed25519_seed() override;
  Result<KeyHandle> import_ed25519_signing_key(const util::SecretBytes& seed) override;

 // The key file as read, checked against its header (internal).
  struct Parsed;

 private:
  FileKeyCustody(std::filesystem::path path, util::SecretBytes key, std::array<std::uint8_t, 16> salt)
      : path_(std::move(path)), file_key_(std::move(key)), salt_(salt) {}
  Result<Parsed> read_current() const;
  Result<util::SecretBytes> decrypt_entry(const Parsed& f, std::size_t i) const;
  Result<void> prove_passphrase(const Parsed& f) const;
  Result<util::Bytes> current_form(const Parsed& f) const;
  Result<std::size_t> append_locked(const Parsed& f, KeyType type, const util::SecretBytes& secret);
  Result<util::SecretBytes> decrypt_ed25519_key(KeyHandle handle);
  Result<util::SecretBytes> pseudonym_seed(KeyHandle handle);

  std::filesystem::path path_;
  util::SecretBytes file_key_;
  std::array<std::uint8_t, 16> salt_;
  std::mutex file_mu_;  // one file operation of this object at a time
  std::mutex pseudonym_mu_;
  std::map<std::uint64_t, util::SecretBytes> pseudonym_keys_;
  std::atomic<std::uint64_t> next_pseudonym_{PSEUDONYM_HANDLE_BASE};
};

}  // namespace qor::platform
