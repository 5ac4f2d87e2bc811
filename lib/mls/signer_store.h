#pragma once
// Keeps a member's signature key pair in a Storage, keyed by its public key,
// so that saved group state and the signer that goes with it travel together.
#include <optional>

#include "mls/common.h"
#include "mls/crypto.h"
#include "mls/storage.h"

namespace mls {

Bytes signature_key_storage_key(ByteView public_key);
Result<void> store_signature_key_pair(Storage& storage, const SignatureKeyPair& pair);
// The stored pair for this public key, or nothing when none is stored. A
// stored private key that does not give this public key is refused.
Result<std::optional<SignatureKeyPair>> load_signature_key_pair(const Storage& storage, const CipherSuite& suite,
                                                                ByteView public_key);

}  // namespace mls
