#pragma once
// The did:dht method: creating an identity's keys in custody with its DID and
// document, publishing the document as a BEP 44 mutable item signed by the
// identity key under a growing sequence number, and resolving a DID back to
// a document verified against the key the DID itself encodes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dht/dht_client.h"
#include "did/document.h"
#include "identity/cache.h"
#include "identity/error.h"
#include "identity/qor_identity.h"
#include "platform/key_custody.h"

namespace qor::identity {

// Signs the given bytes with the key behind the handle.
using DhtSignFn = std::function<IdentityResult<util::Bytes>(platform::KeyHandle, util::ByteView)>;

// Durable memory of the last sequence number published per DID.
class SequenceStore {
 public:
  virtual ~SequenceStore() = default;
  virtual IdentityResult<std::optional<std::uint64_t>> load(const std::string& did) = 0;
  virtual IdentityResult<void> save(const std::string& did, std::uint64_t seq) = 0;
};

// Called after a resolved document passed every check; a failure is logged.
using PostResolveHook = std::function<IdentityResult<void>(const std::string&, const did::DidDocument&)>;

struct CreatedIdentity {
  QorIdentity identity;
  did::DidDocument document;
  std::uint64_t pre_rotation_handle = 0;
};

// A published record: what the DHT and the relays carry for a DID.
struct SignedDidRecord {
  util::Bytes value;
  dht::ItemSignature signature{};
  std::uint64_t seq = 0;
};

// The 32-byte key a did:dht DID encodes. Fails with InvalidDid: "expected
// 'did:dht:z...' prefix, got: {did}" or the canonical-form check's text.
IdentityResult<dht::ItemKey> extract_public_key(std::string_view did);

// The document's "#0" key must be the DID's key.
IdentityResult<void> verify_self_certification(std::string_view did, const did::DidDocument& document);

// BEP 44 signature under the DID's key, UTF-8, JSON document and
// self-certification, in that order.
IdentityResult<did::DidDocument> verify_and_deserialize(std::string_view did, const dht::ItemKey& key,
                                                        util::ByteView value, const dht::ItemSignature& signature,
                                                        std::uint64_t seq);

class DidDht {
 public:
  // Its own new in-memory client and cache; cannot publish.
  DidDht();
  DidDht(std::shared_ptr<dht::DhtClient> client, std::shared_ptr<DidCache> cache,
         std::optional<DhtSignFn> sign_fn = std::nullopt);
  static DidDht with_client_and_signer(std::shared_ptr<dht::DhtClient> client, DhtSignFn sign_fn);
  static DhtSignFn make_sign_fn(std::shared_ptr<platform::KeyCustody> custody);

  // Creation touches no network and uses no field of the instance.
  static IdentityResult<CreatedIdentity> create(platform::KeyCustody& custody,
                                                platform::PreRotationCustody& pre_rotation);
  static IdentityResult<CreatedIdentity> create_with_agent_key(platform::KeyCustody& custody,
                                                               platform::PreRotationCustody& pre_rotation);

  // Signs the document's JSON under the next sequence number and publishes
  // it; returns the record as published.
  IdentityResult<SignedDidRecord> publish_document(const QorIdentity& identity, const did::DidDocument& document);
  // Aligns the counter with the DHT (and the sequence store): the next
  // publication uses one more than the highest known.
  IdentityResult<void> initialize_sequence(const std::string& did);

  // Cache first, then the DHT; the record must verify, self-certify and not
  // be older than the DID's sequence floor (StaleSequence otherwise).
  IdentityResult<did::DidDocument> resolve(const std::string& did);

  static IdentityResult<std::optional<did::PreRotationProof>> build_pre_rotation_proof_from_bytes(
      const did::DidDocument& document, const dht::ItemKey& revealed_key);

  std::uint64_t sequence() const { return sequence_.load(); }
  void set_sequence_store(std::shared_ptr<SequenceStore> store) { sequence_store_ = std::move(store); }
  void set_post_resolve_hook(PostResolveHook hook) { hook_ = std::move(hook); }
  const std::shared_ptr<dht::DhtClient>& client() const { return client_; }
  const std::shared_ptr<DidCache>& cache() const { return cache_; }

 private:
  static IdentityResult<CreatedIdentity> create_impl(platform::KeyCustody& custody,
                                                     platform::PreRotationCustody& pre_rotation, bool with_agent);
  std::shared_ptr<dht::DhtClient> client_;
  std::shared_ptr<DidCache> cache_;
  std::atomic<std::uint64_t> sequence_{0};
  std::optional<DhtSignFn> sign_fn_;
  std::shared_ptr<SequenceStore> sequence_store_;
  PostResolveHook hook_;
};

// Signs `document` for the DID's item at `seq` with the identity key.
IdentityResult<SignedDidRecord> sign_document(const DhtSignFn& sign, const QorIdentity& identity,
                                              const did::DidDocument& document, std::uint64_t seq);

}  // namespace qor::identity
