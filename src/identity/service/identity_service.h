#pragma once
// The identities of one instance: creating them (keys in the given key
// custody, the committed next key kept in that custody too), publishing their
// signed DID documents to the process's DHT and to the configured relays,
// persisting them, loading them again in any later process from storage and
// the key file, signing with their keys and resolving DIDs through the
// instance's dual-layer resolver (the shared DHT and the relays).
//
// Stored per identity (both written at creation, read by load):
//   "identity/{did}/state"   the DID, a line feed and the custody label (UTF-8)
//   "identity/{did}/record"  PersistedIdentity in the stored-value envelope
// and, for every DID whose record the resolver accepted, its sequence floor
// under "identity/floor/{did}", so a replayed older record stays refused
// after a restart.
// Blocking: custody, storage and relay calls run on the caller's thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "clock/clock.h"
#include "dht/dht_client.h"
#include "did/did.h"
#include "identity/cache.h"
#include "identity/did_dht.h"
#include "identity/qor_identity.h"
#include "identity/relay_layer.h"
#include "identity/resolver.h"
#include "identity/service/service_error.h"
#include "platform/key_custody.h"
#include "platform/storage.h"
#include "record/bin_bytes.h"

namespace qor::identity::service {

// What a handle on an identity shows (the bindings' PyIdentity).
struct IdentityInfo {
  std::string did;
  std::string custody;
  // Lower-case hex of the identity key's public key; none when the custody
  // could not give it.
  std::optional<std::string> verifying_key;
  std::optional<std::string> agent_public_key;  // publicKeyMultibase of "#agent"
  bool has_agent_key = false;
  bool operator==(const IdentityInfo&) const = default;
};

// The stored form of an identity: the record, its committed next key's
// handle in the key custody and the signed document record last published.
struct PersistedIdentity {
  QorIdentity identity;
  std::uint64_t pre_rotation_key = 0;
  // False when the custody could not take the key: it was kept in memory
  // only and is gone after the process.
  bool pre_rotation_in_custody = true;
  std::uint64_t seq = 0;
  util::Bytes value;      // the document's JSON, as signed
  util::Bytes signature;  // 64 bytes, BEP 44 over (seq, value)

  static constexpr std::string_view record_name = "PersistedIdentity";
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("identity", &PersistedIdentity::identity),
                      field("pre_rotation_key", &PersistedIdentity::pre_rotation_key),
                      field("pre_rotation_in_custody", &PersistedIdentity::pre_rotation_in_custody, record::DEFAULT),
                      field("seq", &PersistedIdentity::seq),
                      field("value", &PersistedIdentity::value, record::BinBytesCodec{}),
                      field("signature", &PersistedIdentity::signature, record::BinBytesCodec{})};
  }
};

struct IdentityServiceOptions {
  std::shared_ptr<platform::Storage> storage;  // none: nothing is persisted or loadable
  std::shared_ptr<dht::DhtClient> dht;         // none: the process-wide client
  std::vector<std::string> relay_urls;
  std::shared_ptr<RelayChannelProvider> relays;  // none: no relay layer
  clock::SharedClock clock;                      // of the resolver's cache
  std::chrono::milliseconds layer_timeout = DualLayerResolver::LAYER_TIMEOUT;
};

// Opens the key custody of a stored identity from its custody label.
using CustodyOpener =
    std::function<tl::expected<std::shared_ptr<platform::KeyCustody>, ServiceError>(const std::string& label)>;

class IdentityService {
 public:
  explicit IdentityService(IdentityServiceOptions options);
  ~IdentityService();
  IdentityService(const IdentityService&) = delete;
  IdentityService& operator=(const IdentityService&) = delete;

  // Creates an identity in `custody`, publishes its document (DHT and
  // relays; failures logged), registers and persists it. A failure to
  // persist is returned although the identity stays registered.
  tl::expected<IdentityInfo, ServiceError> create(std::shared_ptr<platform::KeyCustody> custody,
                                                  std::string custody_label, bool with_agent_key = false);

  // The identity as registered here, or rebuilt from storage: the stored
  // record is checked (its signature, self-certification, the custody must
  // hold the DID's identity key), registered and its document republished.
  tl::expected<IdentityInfo, ServiceError> load(const std::string& did, const CustodyOpener& open_custody);

  bool contains(const std::string& did) const;
  tl::expected<IdentityInfo, ServiceError> info(const std::string& did) const;
  std::vector<std::string> dids() const;
  // Drops the registry entry (storage and keys are left).
  bool remove(const std::string& did);

  // Signs with the identity's "#active" or "#agent" key.
  tl::expected<platform::Signature, ServiceError> sign(const std::string& did, did::SigningKeyId key,
                                                       util::ByteView message) const;
  // The custody holding a registered identity's key and the handle of its
  // "#active" (or "#agent") signing key there; the key never leaves custody.
  struct CustodyKey {
    std::shared_ptr<platform::KeyCustody> custody;
    platform::KeyHandle handle;
  };
  tl::expected<CustodyKey, ServiceError> custody_key(const std::string& did, did::SigningKeyId key) const;
  // The current document of a registered identity.
  tl::expected<did::DidDocument, ServiceError> document(const std::string& did) const;

  // Through the instance's dual-layer resolver.
  IdentityResult<std::optional<ResolvedDidDocument>> resolve(const std::string& did) const;
  std::shared_ptr<DidResolver> resolver() const;
  const std::shared_ptr<DidCache>& cache() const { return cache_; }
  const std::shared_ptr<dht::DhtClient>& dht() const { return dht_; }

  // Sets the relays (configurable after creation) and publishes every
  // registered identity's current record to them.
  void set_relays(std::vector<std::string> urls, std::shared_ptr<RelayChannelProvider> relays);

 private:
  struct Entry;
  tl::expected<IdentityInfo, ServiceError> info_of(const Entry& entry) const;
  void publish_everywhere(const std::string& did, const SignedDidRecord& record, std::string_view operation);
  void rebuild_resolver();

  std::shared_ptr<platform::Storage> storage_;
  std::shared_ptr<dht::DhtClient> dht_;
  std::shared_ptr<DidCache> cache_;
  std::chrono::milliseconds layer_timeout_;

  mutable std::shared_mutex relays_mu_;
  std::vector<std::string> relay_urls_;
  std::shared_ptr<RelayChannelProvider> relays_;
  std::shared_ptr<DidResolver> resolver_;

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

std::string identity_state_key(std::string_view did);
std::string identity_record_key(std::string_view did);
// The sequence floor of a DID this instance accepted a record of (decimal).
std::string identity_floor_key(std::string_view did);
// The state record's reading rule: split at the first line feed.
tl::expected<std::pair<std::string, std::string>, ServiceError> deserialize_identity_state(util::ByteView bytes);

}  // namespace qor::identity::service
