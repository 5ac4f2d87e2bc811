#include "identity/service/identity_service.h"

#include <mutex>

#include "bytes/hex.h"
#include "common/log.h"
#include "identity/custody_pre_rotation.h"
#include "bytes/utf8.h"
#include "platform/file_key_custody.h"
#include "platform/in_memory_custody.h"
#include "platform/store_value.h"

namespace qor::identity::service {

namespace identity_service_cpp {

constexpr std::string_view TARGET = "_qor_core::identity";

void warn(std::string text) { log::emit(log::Level::Warn, TARGET, text); }

// The seed behind a handle, for custodies that can hand it out.
CustodyPreRotationCustody::Exporter exporter_for(const std::shared_ptr<platform::KeyCustody>& custody) {
  auto file = std::dynamic_pointer_cast<platform::FileKeyCustody>(custody);
  if (!file) return {};
  return [weak = std::weak_ptr<platform::FileKeyCustody>(file)](
             platform::KeyHandle handle) -> platform::Result<util::SecretBytes> {
    auto custody = weak.lock();
    if (!custody) return platform::custody_error("key custody is gone");
    return custody->export_ed25519_signing_key(handle);
  };
}

std::string live_state_text(const std::string& did) {
  return "QOR-IDENT-1010: identity '" + did +
         "' was found in storage but has no live crypto state in the runtime registry. If using in-memory custody, "
         "key material does not persist across process boundaries. Use identity_create to create a new identity, or "
         "use platform custody (custody='platform') for cross-process identity persistence.";
}

// Floors under "identity/floor/{did}" as decimal text.
class StorageFloorStore final : public SequenceFloorStore {
 public:
  explicit StorageFloorStore(std::shared_ptr<platform::Storage> storage) : storage_(std::move(storage)) {}
  std::optional<std::uint64_t> load(const std::string& did) override {
    if (!platform::sanitize_key_component(did)) return std::nullopt;
    auto stored = storage_->retrieve(identity_floor_key(did));
    if (!stored || !*stored) return std::nullopt;
    std::string text((*stored)->begin(), (*stored)->end());
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    try {
      return std::stoull(text);
    } catch (...) {
      return std::nullopt;
    }
  }
  void save(const std::string& did, std::uint64_t seq) override {
    if (!platform::sanitize_key_component(did)) return;
    auto text = std::to_string(seq);
    if (auto ok = storage_->store(identity_floor_key(did), util::Bytes(text.begin(), text.end())); !ok) {
      warn("sequence floor not persisted: " + ok.error().to_string());
    }
  }

 private:
  std::shared_ptr<platform::Storage> storage_;
};

}  // namespace identity_service_cpp

struct IdentityService::Entry {
  QorIdentity identity;
  did::DidDocument document;
  std::string custody_label;
  std::shared_ptr<platform::KeyCustody> custody;
  std::shared_ptr<platform::PreRotationCustody> pre_rotation;
  std::uint64_t pre_rotation_handle = 0;
  std::optional<SignedDidRecord> record;  // last published
};

std::string identity_state_key(std::string_view did) { return "identity/" + std::string(did) + "/state"; }
std::string identity_record_key(std::string_view did) { return "identity/" + std::string(did) + "/record"; }
std::string identity_floor_key(std::string_view did) { return "identity/floor/" + std::string(did); }

tl::expected<std::pair<std::string, std::string>, ServiceError> deserialize_identity_state(util::ByteView bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto problem = util::check_utf8(text)) {
    return tl::unexpected(ServiceError::identity("stored identity state is not valid UTF-8: " + problem->text()));
  }
  auto nl = text.find('\n');
  if (nl == std::string_view::npos) {
    return tl::unexpected(ServiceError::identity("stored identity state is missing custody type"));
  }
  return std::make_pair(std::string(text.substr(0, nl)), std::string(text.substr(nl + 1)));
}

IdentityService::IdentityService(IdentityServiceOptions options)
    : storage_(std::move(options.storage)),
      dht_(options.dht ? std::move(options.dht) : dht::process_dht_client()),
      cache_(std::make_shared<DidCache>(
          options.clock, storage_ ? std::make_shared<identity_service_cpp::StorageFloorStore>(storage_) : nullptr)),
      layer_timeout_(options.layer_timeout),
      relay_urls_(std::move(options.relay_urls)),
      relays_(std::move(options.relays)) {
  rebuild_resolver();
}

IdentityService::~IdentityService() = default;

void IdentityService::rebuild_resolver() {
  std::unique_lock lock(relays_mu_);
  std::shared_ptr<RelayQuerier> querier;
  std::shared_ptr<DidHealer> healer;
  if (relays_) {
    querier = std::make_shared<ChannelRelayQuerier>(relays_);
    healer = std::make_shared<RepublishingHealer>(dht_, relays_);
  }
  resolver_ = std::make_shared<DualLayerResolver>(relays_ ? relay_urls_ : std::vector<std::string>{}, querier, dht_,
                                                  cache_, healer, layer_timeout_);
}

std::shared_ptr<DidResolver> IdentityService::resolver() const {
  std::shared_lock lock(relays_mu_);
  return resolver_;
}

IdentityResult<std::optional<ResolvedDidDocument>> IdentityService::resolve(const std::string& did) const {
  return resolver()->resolve(did);
}

void IdentityService::publish_everywhere(const std::string& did, const SignedDidRecord& record,
                                         std::string_view operation) {
  using identity_service_cpp::warn;
  auto key = extract_public_key(did);
  if (!key) {
    warn(std::string(operation) + ": failed to extract public key: " + key.error().to_string());
    return;
  }
  if (auto ok = dht_->publish(*key, record.value, record.signature, record.seq); !ok) {
    warn(std::string(operation) + ": DHT publish failed: " + ok.error().to_string());
  }
  std::vector<std::string> urls;
  std::shared_ptr<RelayChannelProvider> relays;
  {
    std::shared_lock lock(relays_mu_);
    urls = relay_urls_;
    relays = relays_;
  }
  if (relays && !urls.empty()) {
    if (auto ok = publish_to_relays(*relays, urls, did, record); !ok) {
      warn(std::string(operation) + ": " + ok.error().to_string());
    }
  }
}

tl::expected<IdentityInfo, ServiceError> IdentityService::create(std::shared_ptr<platform::KeyCustody> custody,
                                                                 std::string custody_label, bool with_agent_key) {
  if (!custody) return tl::unexpected(ServiceError::identity("no key custody given"));
  auto pre_rotation =
      std::make_shared<CustodyPreRotationCustody>(custody, identity_service_cpp::exporter_for(custody));
  auto created = with_agent_key ? DidDht::create_with_agent_key(*custody, *pre_rotation)
                                : DidDht::create(*custody, *pre_rotation);
  if (!created) return tl::unexpected(from_identity_error(created.error()));
  if (auto key = custody->public_key(created->identity.identity_key); !key) {
    return tl::unexpected(
        ServiceError::identity("failed to read identity key after identity create: " + key.error().to_string()));
  }
  const std::string did = created->identity.did;

  // The first record of a new DID: sequence number 1.
  std::optional<SignedDidRecord> record;
  auto signed_record = sign_document(DidDht::make_sign_fn(custody), created->identity, created->document, 1);
  if (!signed_record) {
    identity_service_cpp::warn("publish_to_resolver_dht: signing failed: " + signed_record.error().to_string());
  } else {
    record = std::move(*signed_record);
    publish_everywhere(did, *record, "publish_to_resolver_dht");
    cache_->raise_floor(did, record->seq);
  }

  auto entry = std::make_shared<Entry>(Entry{created->identity, created->document, custody_label, custody,
                                             pre_rotation, created->pre_rotation_handle, record});
  {
    std::unique_lock lock(mu_);
    entries_[did] = entry;
  }

  if (storage_) {
    std::string state = did + "\n" + custody_label;
    PersistedIdentity persisted{created->identity, created->pre_rotation_handle, pre_rotation->kept_in_custody(),
                                record ? record->seq : 0, {}, {}};
    if (record) {
      persisted.value = record->value;
      persisted.signature.assign(record->signature.begin(), record->signature.end());
    } else {
      auto json = created->document.to_json();
      persisted.value.assign(json.begin(), json.end());
    }
    auto bytes = platform::to_stored_value_bytes(persisted);
    if (!bytes) return tl::unexpected(ServiceError::identity("failed to persist identity state: " + bytes.error().message()));
    // The record first: a state record always has its entry beside it.
    if (auto ok = storage_->store(identity_record_key(did), *bytes); !ok) {
      return tl::unexpected(ServiceError::identity("failed to persist identity state: " + ok.error().to_string()));
    }
    util::Bytes state_bytes(state.begin(), state.end());
    if (auto ok = storage_->store(identity_state_key(did), state_bytes); !ok) {
      return tl::unexpected(ServiceError::identity("failed to persist identity state: " + ok.error().to_string()));
    }
  }
  return info_of(*entry);
}

tl::expected<IdentityInfo, ServiceError> IdentityService::load(const std::string& did,
                                                               const CustodyOpener& open_custody) {
  using identity_service_cpp::live_state_text;
  auto key = extract_public_key(did);
  if (!key) return tl::unexpected(from_identity_error(key.error()));
  if (!storage_) {
    if (auto existing = info(did)) return existing;
    return tl::unexpected(ServiceError::identity("identity not found in storage: " + did +
                                                 " -- was it created with identity_create?"));
  }
  auto stored = storage_->retrieve(identity_state_key(did));
  if (!stored) {
    return tl::unexpected(
        ServiceError::identity("failed to read identity state from storage: " + stored.error().to_string()));
  }
  if (!*stored) {
    return tl::unexpected(ServiceError::identity("identity not found in storage: " + did +
                                                 " -- was it created with identity_create?"));
  }
  auto state = deserialize_identity_state(**stored);
  if (!state) return tl::unexpected(state.error());
  auto& [stored_did, label] = *state;
  if (stored_did != did) {
    return tl::unexpected(ServiceError::identity("stored DID mismatch: expected " + did + ", found " + stored_did));
  }
  {
    std::shared_lock lock(mu_);
    if (auto it = entries_.find(did); it != entries_.end()) {
      auto out = info_of(*it->second);
      if (out) out->custody = label;
      return out;
    }
  }

  auto raw = storage_->retrieve(identity_record_key(did));
  if (!raw) {
    return tl::unexpected(
        ServiceError::identity("failed to read identity state from storage: " + raw.error().to_string()));
  }
  // A state without its record cannot be rebuilt.
  if (!*raw) return tl::unexpected(ServiceError::identity(live_state_text(did)));
  auto persisted = platform::from_stored_value_bytes<PersistedIdentity>(**raw);
  if (!persisted) {
    return tl::unexpected(ServiceError::identity("stored identity record is unreadable: " + persisted.error().message()));
  }
  if (persisted->identity.did != did) {
    return tl::unexpected(
        ServiceError::identity("stored DID mismatch: expected " + did + ", found " + persisted->identity.did));
  }
  if (!open_custody) return tl::unexpected(ServiceError::identity(live_state_text(did)));
  auto custody = open_custody(label);
  if (!custody) return tl::unexpected(custody.error());
  if (!*custody) return tl::unexpected(ServiceError::identity("no key custody given"));
  auto held = (*custody)->public_key(persisted->identity.identity_key);
  if (!held) {
    return tl::unexpected(ServiceError::identity("failed to read identity key of " + did +
                                                 " from key custody: " + held.error().to_string()));
  }
  if (*held != *key) {
    return tl::unexpected(ServiceError::identity("key custody does not hold the identity key of " + did));
  }

  std::optional<SignedDidRecord> record;
  IdentityResult<did::DidDocument> document = tl::unexpected(IdentityError::make(IdentityError::Kind::Deserialization, ""));
  if (persisted->signature.size() == 64 && persisted->seq > 0) {
    SignedDidRecord r{persisted->value, {}, persisted->seq};
    std::copy_n(persisted->signature.begin(), 64, r.signature.begin());
    document = verify_and_deserialize(did, *key, r.value, r.signature, r.seq);
    if (document) record = std::move(r);
  } else {
    std::string_view text(reinterpret_cast<const char*>(persisted->value.data()), persisted->value.size());
    auto parsed = did::DidDocument::from_json(text);
    document = parsed ? IdentityResult<did::DidDocument>(std::move(*parsed))
                      : tl::unexpected(IdentityError::from(parsed.error()));
    if (document) {
      if (auto ok = verify_self_certification(did, *document); !ok) document = tl::unexpected(ok.error());
    }
  }
  if (!document) return tl::unexpected(from_identity_error(document.error()));

  // A next key that was kept in memory only did not survive its process.
  std::shared_ptr<platform::PreRotationCustody> pre_rotation =
      persisted->pre_rotation_in_custody
          ? std::shared_ptr<platform::PreRotationCustody>(
                std::make_shared<CustodyPreRotationCustody>(*custody, identity_service_cpp::exporter_for(*custody)))
          : std::make_shared<platform::InMemoryPreRotationCustody>();
  auto entry = std::make_shared<Entry>(
      Entry{persisted->identity, std::move(*document), label, *custody, pre_rotation, persisted->pre_rotation_key, record});
  {
    std::unique_lock lock(mu_);
    auto [it, inserted] = entries_.emplace(did, entry);
    if (!inserted) entry = it->second;  // loaded meanwhile by another caller
  }
  if (record) {
    cache_->raise_floor(did, record->seq);
    publish_everywhere(did, *record, "identity_load");
  }
  auto out = info_of(*entry);
  if (out) out->custody = label;
  return out;
}

bool IdentityService::contains(const std::string& did) const {
  std::shared_lock lock(mu_);
  return entries_.count(did) != 0;
}

std::vector<std::string> IdentityService::dids() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  for (const auto& [did, _] : entries_) out.push_back(did);
  return out;
}

bool IdentityService::remove(const std::string& did) {
  std::unique_lock lock(mu_);
  return entries_.erase(did) != 0;
}

tl::expected<IdentityInfo, ServiceError> IdentityService::info_of(const Entry& entry) const {
  IdentityInfo out;
  out.did = entry.identity.did;
  out.custody = entry.custody_label;
  if (auto key = entry.custody->public_key(entry.identity.identity_key)) out.verifying_key = util::hex_encode(*key);
  if (const auto* agent = entry.document.agent_verification_method()) {
    out.agent_public_key = agent->public_key_multibase;
    out.has_agent_key = true;
  }
  return out;
}

tl::expected<IdentityInfo, ServiceError> IdentityService::info(const std::string& did) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(did);
  if (it == entries_.end()) {
    return tl::unexpected(ServiceError::identity("identity '" + did +
                                                 "' not found in registry -- was it created with py_identity_create?"));
  }
  return info_of(*it->second);
}

tl::expected<platform::Signature, ServiceError> IdentityService::sign(const std::string& did, did::SigningKeyId key,
                                                                      util::ByteView message) const {
  auto held = custody_key(did, key);
  if (!held) return tl::unexpected(std::move(held.error()));
  auto signature = held->custody->sign(held->handle, message);
  if (!signature) return tl::unexpected(from_identity_error(IdentityError::platform(signature.error())));
  return *signature;
}

tl::expected<IdentityService::CustodyKey, ServiceError> IdentityService::custody_key(const std::string& did,
                                                                                    did::SigningKeyId key) const {
  std::shared_ptr<Entry> entry;
  {
    std::shared_lock lock(mu_);
    auto it = entries_.find(did);
    if (it == entries_.end()) {
      return tl::unexpected(ServiceError::identity(
          "identity '" + did + "' not found in registry -- was it created with py_identity_create?"));
    }
    entry = it->second;
  }
  std::optional<platform::KeyHandle> handle = entry->identity.active_signing_key;
  if (key == did::SigningKeyId::Agent) handle = entry->identity.agent_signing_key;
  if (!handle) return tl::unexpected(from_identity_error(IdentityError::no_agent_key()));
  return CustodyKey{entry->custody, *handle};
}

tl::expected<did::DidDocument, ServiceError> IdentityService::document(const std::string& did) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(did);
  if (it == entries_.end()) {
    return tl::unexpected(ServiceError::identity("identity '" + did +
                                                 "' not found in registry -- was it created with py_identity_create?"));
  }
  return it->second->document;
}

void IdentityService::set_relays(std::vector<std::string> urls, std::shared_ptr<RelayChannelProvider> relays) {
  {
    std::unique_lock lock(relays_mu_);
    relay_urls_ = std::move(urls);
    relays_ = std::move(relays);
  }
  rebuild_resolver();
  std::vector<std::pair<std::string, SignedDidRecord>> records;
  {
    std::shared_lock lock(mu_);
    for (const auto& [did, entry] : entries_) {
      if (entry->record) records.emplace_back(did, *entry->record);
    }
  }
  std::shared_ptr<RelayChannelProvider> provider;
  std::vector<std::string> current;
  {
    std::shared_lock lock(relays_mu_);
    provider = relays_;
    current = relay_urls_;
  }
  if (!provider) return;
  for (const auto& [did, record] : records) {
    if (auto ok = publish_to_relays(*provider, current, did, record); !ok) {
      identity_service_cpp::warn("set_relays: " + ok.error().to_string());
    }
  }
}

}  // namespace qor::identity::service
