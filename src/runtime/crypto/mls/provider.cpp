#include "runtime/crypto/mls/provider.h"

#include <algorithm>
#include <cstring>

#include "mls/group/context_extension.h"
#include "primitives/primitives.h"
#include "runtime/crypto/mls/production_backend.h"

namespace qor::runtime::crypto::mls::provider {

namespace {
constexpr std::string_view NO_GROUP = "no MLS group for this context";
constexpr std::string_view ACTOR_OWNED = "context state owned by actor";
}  // namespace

std::size_t MlsCryptoProvider::IdHash::operator()(const ContextId& id) const noexcept {
  // Ids are hashes or random already; any eight of their bytes spread well.
  std::size_t h = 0;
  std::memcpy(&h, id.data(), sizeof h);
  return h;
}

MlsCryptoProvider::MlsCryptoProvider(std::string local_did, std::shared_ptr<backend::MlsBackend> mls_backend,
                                     std::shared_ptr<hpke_backend::HpkeBackend> hpke_backend,
                                     std::shared_ptr<const clock::Clock> clock, qor::mls::group::MemberKeys keys)
    : local_did_(std::move(local_did)),
      clock_(std::move(clock)),
      keys_(std::move(keys)),
      mls_backend_(std::move(mls_backend)),
      hpke_backend_(std::move(hpke_backend)) {
  auto pair = hpke_backend::ProductionHpkeBackend().generate_wrapping_keypair();
  WrappingKey pub{};
  std::copy_n(pair.public_key.begin(), pub.size(), pub.begin());
  wrapping_public_key_ = std::make_shared<const WrappingKey>(pub);
  wrapping_secret_key_ = std::make_shared<const util::SecretBytes>(std::move(pair.secret));
}

std::shared_ptr<MlsCryptoProvider> MlsCryptoProvider::with_backends(
    std::string local_did, std::shared_ptr<backend::MlsBackend> mls_backend,
    std::shared_ptr<hpke_backend::HpkeBackend> hpke_backend, std::shared_ptr<const clock::Clock> clock,
    qor::mls::group::MemberKeys keys) {
  return std::make_shared<MlsCryptoProvider>(std::move(local_did), std::move(mls_backend), std::move(hpke_backend),
                                             std::move(clock), std::move(keys));
}

std::shared_ptr<MlsCryptoProvider> MlsCryptoProvider::create(std::string local_did,
                                                             std::shared_ptr<const clock::Clock> clock,
                                                             qor::mls::group::MemberKeys keys) {
  auto backend = std::make_shared<production_backend::ProductionMlsBackend>(clock, keys);
  return with_backends(std::move(local_did), std::move(backend),
                       std::make_shared<hpke_backend::ProductionHpkeBackend>(), std::move(clock), std::move(keys));
}

void MlsCryptoProvider::set_membership_authoriser(std::shared_ptr<const MembershipAuthoriser> authoriser) {
  std::lock_guard lock(authoriser_mutex_);
  authoriser_ = std::move(authoriser);
}

namespace {
// One context's view of the provider's authoriser.
class ContextAuthoriser final : public qor::mls::group::MembershipAuthoriser {
 public:
  ContextAuthoriser(std::shared_ptr<const provider::MembershipAuthoriser> inner, ContextId id)
      : inner_(std::move(inner)), id_(id) {}
  tl::expected<void, std::string> authorise(const qor::mls::group::MembershipChange& change) const override {
    return inner_->authorise(id_, change);
  }

 private:
  std::shared_ptr<const provider::MembershipAuthoriser> inner_;
  ContextId id_;
};
}  // namespace

std::shared_ptr<const qor::mls::group::MembershipAuthoriser> MlsCryptoProvider::group_authoriser(
    const ContextId& id) const {
  std::lock_guard lock(authoriser_mutex_);
  if (!authoriser_) return nullptr;
  return std::make_shared<ContextAuthoriser>(authoriser_, id);
}

WrappingKey MlsCryptoProvider::wrapping_public_key() const {
  std::lock_guard lock(wrapping_mutex_);
  return *wrapping_public_key_;
}

std::shared_ptr<const util::SecretBytes> MlsCryptoProvider::wrapping_secret() const {
  std::lock_guard lock(wrapping_mutex_);
  return wrapping_secret_key_;
}

void MlsCryptoProvider::set_actor_owned(const ContextId& id, bool owned) {
  std::lock_guard lock(actor_mutex_);
  if (owned)
    actor_owned_contexts_.insert(id);
  else
    actor_owned_contexts_.erase(id);
}

MlsCryptoProvider::Held MlsCryptoProvider::hold(const ContextId& id, bool create) const {
  Shard& shard = groups_[IdHash{}(id) % SHARDS];
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(shard.mutex);
    auto it = shard.slots.find(id);
    if (it != shard.slots.end()) {
      slot = it->second;
    } else if (create) {
      // Slots stay once made, so a holder never ends up with an orphaned one.
      slot = std::make_shared<Slot>();
      shard.slots.emplace(id, slot);
    }
  }
  if (!slot) return Held{};
  std::unique_lock lock(slot->mutex);
  return Held{std::move(slot), std::move(lock)};
}

Result<MlsCryptoProvider::Held> MlsCryptoProvider::lookup(const ContextId& id, bool actor_aware) const {
  Held held = hold(id, false);
  if (held.present()) return held;
  if (actor_aware) {
    std::lock_guard lock(actor_mutex_);
    if (actor_owned_contexts_.count(id)) return tl::unexpected(ContextError::crypto(std::string(ACTOR_OWNED)));
  }
  return tl::unexpected(ContextError::crypto(std::string(NO_GROUP)));
}

Result<GroupFacts> read_group_facts(const QorMlsGroup& group) {
  auto epoch = group.epoch();
  if (!epoch) return tl::unexpected(ContextError::crypto("reading the group epoch: " + epoch.error().text()));
  auto members = group.members();
  if (!members) return tl::unexpected(ContextError::crypto("reading the group members: " + members.error().text()));
  GroupFacts out{*epoch, {}};
  for (const auto& m : *members) {
    if (m.credential.credential_type != static_cast<std::uint16_t>(::mls::CredentialType::basic)) continue;
    auto cred = qor::mls::credential::QorCredential::from_bytes(m.credential.identity);
    if (!cred) continue;
    if (std::find(out.member_dids.begin(), out.member_dids.end(), cred->did) == out.member_dids.end())
      out.member_dids.push_back(cred->did);
  }
  return out;
}

Result<GroupFacts> MlsCryptoProvider::group_facts(const ContextId& id) const {
  auto held = lookup(id, false);
  if (!held) return tl::unexpected(held.error());
  return read_group_facts(held->state().group);
}

Result<std::uint64_t> MlsCryptoProvider::group_epoch(const ContextId& id) const {
  auto held = lookup(id, false);
  if (!held) return tl::unexpected(held.error());
  auto epoch = held->state().group.epoch();
  if (!epoch) return tl::unexpected(ContextError::crypto("MLS epoch: " + epoch.error().text()));
  return *epoch;
}

Result<util::SecretBytes> MlsCryptoProvider::export_secret(const ContextId& id, std::string_view label,
                                                           util::ByteView context, std::size_t length) const {
  auto held = lookup(id, false);
  if (!held) return tl::unexpected(held.error());
  auto secret = held->state().group.export_secret(label, context, length);
  if (!secret) return tl::unexpected(ContextError::crypto("MLS exporter: " + secret.error().text()));
  return std::move(*secret);
}

bool MlsCryptoProvider::has_group(const ContextId& id) const { return hold(id, false).present(); }

std::optional<StateSummary> MlsCryptoProvider::summary(const ContextId& id) const {
  Held held = hold(id, false);
  if (!held.present()) return std::nullopt;
  auto& st = held.state();
  return StateSummary{st.sender_key_epoch, st.send_sequence, st.member_wrapping_keys, st.recv_sequence_tracker,
                      st.pending_sender_key_messages.size()};
}

CreationResult<qor::mls::credential::QorCredential> MlsCryptoProvider::make_credential() const {
  auto cred = qor::mls::credential::QorCredential::create(local_did_, std::nullopt, did::SigningKeyId::Active);
  if (!cred) return tl::unexpected(ContextCreationError::crypto(cred.error().text()));
  return std::move(*cred);
}

CreationResult<void> MlsCryptoProvider::validate_creator_identity() const {
  if (local_did_.size() < 9 || local_did_.compare(0, 9, "did:dht:z") != 0)
    return tl::unexpected(ContextCreationError::identity_validation("invalid DID format"));
  return {};
}

void MlsCryptoProvider::init_broadcast_key(const ContextId& id) {
  std::lock_guard lock(broadcast_mutex_);
  broadcast_keys_.insert_or_assign(id, SenderKey::generate());  // the replaced key wipes itself
}

std::optional<SenderKey> MlsCryptoProvider::broadcast_key(const ContextId& id) const {
  std::lock_guard lock(broadcast_mutex_);
  auto it = broadcast_keys_.find(id);
  if (it == broadcast_keys_.end()) return std::nullopt;
  return it->second;
}

void MlsCryptoProvider::destroy_mls_group(const ContextId& id) {
  Held held = hold(id, false);
  if (!held.present()) return;
  (void)qor::mls::group::destroy_group(held.state().group);
  held.slot->state.reset();  // wipes the local key and the stored sender keys
}

Result<std::optional<protocol::context::group_context_extension::QorContextExtension>>
MlsCryptoProvider::group_context_extension(const ContextId& id) {
  auto held = lookup(id, true);
  if (!held) return tl::unexpected(held.error());
  auto ext = qor::mls::context_extension::group_context_extension<ContextBinding>(held->state().group);
  if (!ext) return tl::unexpected(ContextError::crypto(ext.error().text()));
  if (!*ext) return std::optional<protocol::context::group_context_extension::QorContextExtension>{};
  return std::optional{std::move((*ext)->extension)};
}

}  // namespace qor::runtime::crypto::mls::provider
