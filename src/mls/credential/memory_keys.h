#pragma once
// DID signing keys held in memory, answering both as the resolver of their
// public halves and as the binding signer: for tests and tools that stand in
// for the identity layer. A key is known only once added.
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "bytes/secret_bytes.h"
#include "mls/credential/binding.h"

namespace qor::mls::credential {

class InMemoryMemberKeys final : public MemberKeyResolver, public MemberBindingSigner {
 public:
  // Draws a fresh Ed25519 key for `did` under `key_id` (replacing any).
  void generate(const std::string& did, did::SigningKeyId key_id = did::SigningKeyId::Active);
  // Adds a key from a 32-byte seed; false when the seed is not 32 bytes.
  bool add(const std::string& did, did::SigningKeyId key_id, util::ByteView seed);
  // Forgets the private half (resolving still works), or the whole key.
  void forget_private(const std::string& did, did::SigningKeyId key_id);
  void remove(const std::string& did, did::SigningKeyId key_id);

  tl::expected<did::PublicKey, std::string> resolve(std::string_view did, did::SigningKeyId key_id) const override;
  tl::expected<util::Bytes, std::string> sign_binding(std::string_view did, did::SigningKeyId key_id,
                                                      util::ByteView preimage) const override;

 private:
  struct Key {
    did::PublicKey public_key{};
    util::SecretBytes secret;  // empty once forgotten
  };
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, did::SigningKeyId>, Key, std::less<>> keys_;
};

}  // namespace qor::mls::credential
