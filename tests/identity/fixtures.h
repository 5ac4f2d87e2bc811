#pragma once
// Identities and signed records for the identity-layer tests.
#include <memory>
#include <string>

#include "identity/did_dht.h"
#include "platform/in_memory_custody.h"

namespace identity_fixtures {

using namespace qor::identity;

struct TestIdentity {
  std::shared_ptr<qor::platform::InMemoryKeyCustody> custody = std::make_shared<qor::platform::InMemoryKeyCustody>();
  qor::platform::InMemoryPreRotationCustody pre_rotation;
  CreatedIdentity created;

  explicit TestIdentity(bool agent = false) {
    auto c = agent ? DidDht::create_with_agent_key(*custody, pre_rotation) : DidDht::create(*custody, pre_rotation);
    if (!c) throw std::runtime_error(c.error().to_string());
    created = std::move(*c);
  }
  const std::string& did() const { return created.identity.did; }
  qor::dht::ItemKey key() const { return *extract_public_key(did()); }
  DhtSignFn signer() const { return DidDht::make_sign_fn(custody); }
  // The identity's document signed at `seq` (optionally another value).
  SignedDidRecord record(std::uint64_t seq) const { return *sign_document(signer(), created.identity, created.document, seq); }
  SignedDidRecord record_of(std::string_view value, std::uint64_t seq) const {
    util::Bytes v(value.begin(), value.end());
    auto sig = *signer()(created.identity.identity_key, qor::dht::bep44_signable(v, seq));
    SignedDidRecord r{v, {}, seq};
    std::copy_n(sig.begin(), 64, r.signature.begin());
    return r;
  }
  // The document with one more alias, so two versions are told apart.
  SignedDidRecord version(std::uint64_t seq, const std::string& alias) const {
    auto doc = created.document;
    doc.set_also_known_as(alias);
    return *sign_document(signer(), created.identity, doc, seq);
  }
};

inline void put(qor::dht::DhtClient& dht, const TestIdentity& id, const SignedDidRecord& r) {
  auto ok = dht.publish(id.key(), r.value, r.signature, r.seq);
  if (!ok) throw std::runtime_error(ok.error().to_string());
}

}  // namespace identity_fixtures
