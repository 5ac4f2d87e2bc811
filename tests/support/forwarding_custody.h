#pragma once
// A key custody that hands every call to an in-memory custody, so a test can
// override just the one operation it wants to fail or refuse.
#include "platform/in_memory_custody.h"

namespace qor::test_support {

struct ForwardingKeyCustody : platform::KeyCustody {
  platform::InMemoryKeyCustody inner;

  platform::Result<platform::KeyHandle> generate_keypair(platform::KeyType t) override {
    return inner.generate_keypair(t);
  }
  platform::Result<platform::Signature> sign(platform::KeyHandle h, util::ByteView m) override {
    return inner.sign(h, m);
  }
  platform::Result<platform::PublicKey> public_key(platform::KeyHandle h) override { return inner.public_key(h); }
  platform::Result<void> destroy_key(platform::KeyHandle h) override { return inner.destroy_key(h); }
  platform::Result<platform::PseudonymKeypair> derive_pseudonym(platform::KeyHandle h, util::ByteView c) override {
    return inner.derive_pseudonym(h, c);
  }
  platform::Result<platform::SharedSecret> ed25519_to_x25519_agree(platform::KeyHandle h,
                                                                   const platform::PublicKey& p) override {
    return inner.ed25519_to_x25519_agree(h, p);
  }
  platform::Result<util::SecretBytes> generate_ephemeral_ed25519_seed() override {
    return inner.generate_ephemeral_ed25519_seed();
  }
  platform::Result<platform::KeyHandle> import_ed25519_signing_key(const util::SecretBytes& s) override {
    return inner.import_ed25519_signing_key(s);
  }
};

}  // namespace qor::test_support
