#include "mls/signer_store.h"

namespace mls {

Bytes signature_key_storage_key(ByteView public_key) {
  return util::concat({util::as_bytes("mls/signature_key/"), public_key});
}

Result<void> store_signature_key_pair(Storage& storage, const SignatureKeyPair& pair) {
  if (pair.public_key.empty() || pair.private_key.empty()) return fail("signature key pair is empty");
  return storage.put(signature_key_storage_key(pair.public_key), pair.private_key.view());
}

Result<std::optional<SignatureKeyPair>> load_signature_key_pair(const Storage& storage, const CipherSuite& suite,
                                                                ByteView public_key) {
  MLS_ASSIGN(auto value, storage.get(signature_key_storage_key(public_key)));
  if (!value) return std::optional<SignatureKeyPair>{};
  SignatureKeyPair pair;
  pair.private_key = SecretBytes::take(*value);
  MLS_ASSIGN(pair.public_key, suite.signature_public_key(pair.private_key.view()));
  if (!util::equal_constant_time(pair.public_key, public_key))
    return fail("stored signature key does not match its public key");
  return std::optional<SignatureKeyPair>{std::move(pair)};
}

}  // namespace mls
