#pragma once
// Key custody of the identities a `QOR` instance creates: the passphrase-
// encrypted key file `~/.qor/keys.bin`, or a Python object implementing the
// KeyCustodyProvider protocol. Provider methods run with the interpreter
// lock on a thread of their own, and a caller waits for them at most
// PROVIDER_DEADLINE, so a provider called from a runtime worker can neither
// deadlock the runtime nor hold it for ever. A caller that already holds the
// interpreter lock calls the provider directly.
#include <pybind11/pybind11.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ffi/common/binding_error.h"
#include "platform/file_key_custody.h"
#include "platform/key_custody.h"

namespace qor::ffi::python {

// A strong reference to the Python provider; released under the interpreter
// lock (queued for the next holder of the lock when dropped without it).
class PyKeyCustodyProvider {
 public:
  explicit PyKeyCustodyProvider(pybind11::object obj);
  ~PyKeyCustodyProvider();
  PyKeyCustodyProvider(const PyKeyCustodyProvider&) = delete;
  PyKeyCustodyProvider& operator=(const PyKeyCustodyProvider&) = delete;
  PyObject* object() const { return obj_; }

 private:
  PyObject* obj_;
};

class FfiKeyCustody final : public platform::KeyCustody {
 public:
  static std::chrono::milliseconds provider_deadline();
  // For tests: how long callers wait for a provider method.
  static void set_provider_deadline(std::chrono::milliseconds d);

  explicit FfiKeyCustody(std::shared_ptr<platform::FileKeyCustody> file) : target_(std::move(file)) {}
  explicit FfiKeyCustody(std::shared_ptr<PyKeyCustodyProvider> provider) : target_(std::move(provider)) {}

  // "file" or "callback".
  std::string custody_label() const;

  platform::Result<platform::KeyHandle> generate_keypair(platform::KeyType type) override;
  platform::Result<platform::Signature> sign(platform::KeyHandle handle, util::ByteView message) override;
  platform::Result<platform::PublicKey> public_key(platform::KeyHandle handle) override;
  platform::Result<void> destroy_key(platform::KeyHandle handle) override;
  platform::Result<platform::PseudonymKeypair> derive_pseudonym(platform::KeyHandle handle,
                                                                util::ByteView context_id) override;
  platform::Result<platform::SharedSecret> ed25519_to_x25519_agree(platform::KeyHandle handle,
                                                                  const platform::PublicKey& peer) override;
  platform::Result<util::SecretBytes> generate_ephemeral_ed25519_seed() override;
  platform::Result<platform::KeyHandle> import_ed25519_signing_key(const util::SecretBytes& seed) override;
  // The raw 32-byte signing seed.
  platform::Result<util::SecretBytes> export_ed25519_signing_key(platform::KeyHandle handle);

  // Signature and public-key bytes exactly as a provider returned them (it
  // may return other lengths; the typed operations above refuse those).
  platform::Result<util::Bytes> sign_raw(platform::KeyHandle handle, util::ByteView message);
  platform::Result<util::Bytes> public_key_raw(platform::KeyHandle handle);

 private:
  std::variant<std::shared_ptr<platform::FileKeyCustody>, std::shared_ptr<PyKeyCustodyProvider>> target_;
};

// Builds file custody from the custody word ("file" or "platform"), the
// environment (QOR_KEY_PASSPHRASE, HOME) and no testing seed.
tl::expected<std::shared_ptr<FfiKeyCustody>, common::QorPyError> parse_custody_with_seed(
    const std::string& custody, std::optional<util::SecretBytes> testing_seed);

// Checks that the object has the nine callable protocol methods.
tl::expected<std::shared_ptr<FfiKeyCustody>, common::QorPyError> accept_provider(pybind11::handle provider);

}  // namespace qor::ffi::python
