#pragma once
// Keyed did:dht identities and signers for trust tests.
#include <string>

#include "clock/clock.h"
#include "did/did.h"
#include "primitives/primitives.h"
#include "protocol/trust/resolver.h"

namespace qor::protocol::trust::testing {

struct Identity {
  primitives::Ed25519KeyPair key = primitives::ed25519_generate();
  std::string did = [this] {
    qor::did::PublicKey pk;
    std::copy(key.public_key.begin(), key.public_key.end(), pk.begin());
    return qor::did::did_from_ed25519_public_key(pk).as_str();
  }();
  util::Bytes sign(util::ByteView message) const { return primitives::ed25519_sign(key.secret.view(), message).value(); }
};

class IdentitySigner : public ChallengeSigner {
 public:
  explicit IdentitySigner(const Identity& id) : id_(id) {}
  tl::expected<util::Bytes, TrustError> sign(util::ByteView message) override { return id_.sign(message); }

 private:
  const Identity& id_;
};

}  // namespace qor::protocol::trust::testing
