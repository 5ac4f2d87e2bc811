#include "mls/group/group.h"

#include <set>

#include "mls/group/lifetime.h"
#include "mls/group/wrapping_extension.h"
#include "mls/signer_store.h"
#include "mls/tls_codec.h"

namespace qor::mls::group {

using Kind = MlsError::Kind;

namespace {

tl::unexpected<MlsError> err(Kind kind, std::string detail = {}) {
  return tl::unexpected(MlsError(kind, std::move(detail)));
}

const ::mls::CipherSuite& suite() {
  static const ::mls::CipherSuite s = ::mls::CipherSuite::default_suite();
  return s;
}

// Leaf extensions must be unique and each advertised in the leaf's capabilities.
::mls::Result<void> check_leaf_extensions(const ::mls::Capabilities& caps, const ::mls::ExtensionList& extensions) {
  MLS_TRY(::mls::check_unique_extensions(extensions));
  for (const auto& e : extensions)
    if (!caps.supports_extension(e.extension_type))
      return ::mls::fail("extension " + std::to_string(e.extension_type) + " is not listed in the capabilities");
  return {};
}

::mls::Capabilities capabilities_with(std::initializer_list<std::uint16_t> extensions) {
  auto caps = ::mls::Capabilities::defaults();
  caps.extensions.assign(extensions.begin(), extensions.end());
  return caps;
}

}  // namespace

::mls::GroupConfig creator_config() {
  ::mls::GroupConfig c;
  c.ratchet.out_of_order_tolerance = 5;
  c.ratchet.maximum_forward_distance = 1'000;
  c.encrypt_handshake = true;
  c.require_encrypted_handshake = true;
  c.padding = 0;
  c.past_epochs = 2;
  c.ratchet_tree_extension = true;
  return c;
}

// The same as a creator's: a member that joined must also be able to invite,
// and its invitees are given no tree but the one inside the Welcome.
::mls::GroupConfig joiner_config() { return creator_config(); }

EagerDropSigner EagerDropSigner::generate() { return EagerDropSigner(suite().generate_signature_key_pair()); }

Result<EagerDropSigner> EagerDropSigner::from_private_key(util::ByteView seed) {
  ::mls::SignatureKeyPair pair;
  pair.private_key = util::SecretBytes(seed);
  auto pub = suite().signature_public_key(seed);
  if (!pub) return err(Kind::StorageFailed, "signature key: " + pub.error());
  pair.public_key = std::move(*pub);
  return EagerDropSigner(std::move(pair));
}

// ---- accessors ----

Result<std::uint32_t> QorMlsGroup::own_leaf_index() const {
  if (!group_) return err(Kind::GroupDestroyed);
  return group_->own_leaf();
}

Result<std::uint64_t> QorMlsGroup::epoch() const {
  if (!group_) return err(Kind::GroupDestroyed);
  return group_->epoch();
}

Result<const EagerDropSigner*> QorMlsGroup::signer_key_pair() const {
  if (!signer_) return err(Kind::GroupDestroyed);
  return &*signer_;
}

Result<::mls::Group*> QorMlsGroup::inner() {
  if (!group_) return err(Kind::GroupDestroyed);
  return &*group_;
}

Result<const ::mls::Group*> QorMlsGroup::inner() const {
  if (!group_) return err(Kind::GroupDestroyed);
  return &*group_;
}

Result<std::vector<Member>> QorMlsGroup::members() const {
  if (!group_) return err(Kind::GroupDestroyed);
  std::vector<Member> out;
  for (const auto& m : group_->members())
    out.push_back(Member{m.index, m.credential, m.encryption_key, m.signature_key,
                         m.leaf ? m.leaf->extensions : ::mls::ExtensionList{}});
  return out;
}

Result<util::Bytes> QorMlsGroup::group_id() const {
  if (!group_) return err(Kind::GroupDestroyed);
  return group_->group_id();
}

Result<util::SecretBytes> QorMlsGroup::export_secret(std::string_view label, util::ByteView context,
                                                     std::size_t length) const {
  if (!group_) return err(Kind::GroupDestroyed);
  auto s = group_->export_secret(label, context, length);
  if (!s) return err(Kind::StorageFailed, "exporter: " + s.error());
  return std::move(*s);
}

Result<StorageEntries> QorMlsGroup::storage_entries() {
  if (!group_ || !signer_ || !storage_) return err(Kind::GroupDestroyed);
  if (dirty_) {
    if (auto saved = group_->save(*storage_); !saved) return err(Kind::StorageFailed, "saving group state: " + saved.error());
    dirty_ = false;
  }
  StorageEntries out;
  for (const auto& [k, v] : storage_->entries()) out.emplace_back(k, v);
  return out;
}

Result<QorMlsGroup> make_group(::mls::Group group, std::unique_ptr<::mls::InMemoryStorage> storage,
                               EagerDropSigner signer, std::shared_ptr<const MemberKeyResolver> resolver) {
  if (!storage) storage = std::make_unique<::mls::InMemoryStorage>();
  if (auto ok = ::mls::store_signature_key_pair(*storage, signer.key_pair()); !ok)
    return err(Kind::StorageFailed, "storing signature key: " + ok.error());
  QorMlsGroup g;
  g.group_.emplace(std::move(group));
  g.storage_ = std::move(storage);
  g.signer_.emplace(std::move(signer));
  g.resolver_ = std::move(resolver);
  g.dirty_ = true;
  return g;
}

Result<QorCredential> verified_member_credential(const ::mls::Credential& credential, util::ByteView signature_key,
                                                 const MemberKeyResolver* resolver) {
  if (credential.credential_type != static_cast<std::uint16_t>(::mls::CredentialType::basic))
    return err(Kind::InvalidCredential, "credential type " + std::to_string(credential.credential_type) +
                                            " is not a basic credential");
  auto parsed = QorCredential::from_bytes(credential.identity);
  if (!parsed) return err(Kind::InvalidCredential, parsed.error().text());
  if (!resolver) return err(Kind::InvalidCredential, "no member key resolver to check the binding of " + parsed->did);
  if (auto ok = credential::verify_member_binding(*parsed, signature_key, *resolver); !ok)
    return tl::unexpected(ok.error());
  return std::move(*parsed);
}

// ---- creation ----

namespace {

// What a new member starts from: its own MLS storage holding a fresh signature
// key pair, and its credential's bytes.
struct NewMember {
  std::unique_ptr<::mls::InMemoryStorage> storage;
  EagerDropSigner signer;
  util::Bytes identity;
};

// The credential is bound to the new signature key by the DID's key.
Result<NewMember> new_member(const QorCredential& credential, Kind kind, std::string_view no_key_text,
                             const MemberBindingSigner* binder) {
  if (!binder) return err(kind, "no member binding signer");
  auto storage = std::make_unique<::mls::InMemoryStorage>();
  auto signer = EagerDropSigner::generate();
  if (signer.public_key().empty()) return err(kind, std::string(no_key_text));
  if (auto ok = ::mls::store_signature_key_pair(*storage, signer.key_pair()); !ok)
    return err(Kind::StorageFailed, "storing signature key: " + ok.error());
  auto bound = credential::bind_credential(credential, signer.public_key(), *binder);
  if (!bound) return tl::unexpected(bound.error());
  auto identity = bound->to_bytes();
  if (!identity) return tl::unexpected(identity.error());
  return NewMember{std::move(storage), std::move(signer), std::move(*identity)};
}

}  // namespace

Result<QorMlsGroup> create_group_inner(const QorCredential& credential,
                                       std::optional<::mls::Capabilities> capabilities,
                                       std::optional<::mls::ExtensionList> group_context_extensions,
                                       std::optional<::mls::ExtensionList> leaf_node_extensions,
                                       const clock::Clock& clock, const MemberKeys& keys) {
  if (!keys.resolver) return err(Kind::GroupCreationFailed, "no member key resolver");
  auto member = new_member(credential, Kind::GroupCreationFailed, "signature key generation: no key produced",
                           keys.signer.get());
  if (!member) return tl::unexpected(member.error());
  auto& [storage, signer, identity] = *member;

  ::mls::LeafNodeOptions leaf;
  leaf.lifetime = lifetime::lifetime_window(clock.now_secs());
  if (capabilities) leaf.capabilities = std::move(*capabilities);
  ::mls::ExtensionList context_extensions;
  if (group_context_extensions) context_extensions = std::move(*group_context_extensions);
  if (leaf_node_extensions) {
    if (auto ok = check_leaf_extensions(leaf.capabilities, *leaf_node_extensions); !ok)
      return err(Kind::GroupCreationFailed, "leaf node extensions: " + ok.error());
    leaf.extensions = std::move(*leaf_node_extensions);
  }
  // No group id is chosen here: the library draws a random one.
  auto g = ::mls::Group::create(suite(), {}, ::mls::Credential::basic(std::move(identity)), signer.key_pair(), leaf,
                                std::move(context_extensions), creator_config());
  if (!g) return err(Kind::GroupCreationFailed, g.error());
  return make_group(std::move(*g), std::move(storage), std::move(signer), keys.resolver);
}

Result<QorMlsGroup> create_group_with_wrapping_key(const QorCredential& credential,
                                                   const std::optional<WrappingKey>& wrapping_key,
                                                   const clock::Clock& clock, const MemberKeys& keys) {
  if (!wrapping_key) return create_group_inner(credential, std::nullopt, std::nullopt, std::nullopt, clock, keys);
  ::mls::ExtensionList leaf{wrapping_extension::make_wrapping_key_extension(*wrapping_key)};
  if (auto ok = ::mls::check_unique_extensions(leaf); !ok)
    return err(Kind::GroupCreationFailed, "wrapping key extension: " + ok.error());
  return create_group_inner(credential, capabilities_with({QOR_WRAPPING_KEY_EXTENSION_TYPE}), std::nullopt,
                            std::move(leaf), clock, keys);
}

Result<QorMlsGroup> create_group_with_context_extension(const QorCredential& credential,
                                                        const WrappingKey& wrapping_key,
                                                        ::mls::Extension context_params, const clock::Clock& clock,
                                                        const MemberKeys& keys) {
  auto caps = capabilities_with({QOR_WRAPPING_KEY_EXTENSION_TYPE, QOR_CONTEXT_PARAMS_EXTENSION_TYPE});
  ::mls::ExtensionList context{std::move(context_params)};
  if (auto ok = ::mls::check_unique_extensions(context); !ok)
    return err(Kind::ExtensionError, "building group_context extension set: " + ok.error());
  ::mls::ExtensionList leaf{wrapping_extension::make_wrapping_key_extension(wrapping_key)};
  if (auto ok = ::mls::check_unique_extensions(leaf); !ok)
    return err(Kind::GroupCreationFailed, "wrapping key extension: " + ok.error());
  return create_group_inner(credential, std::move(caps), std::move(context), std::move(leaf), clock, keys);
}

// ---- key packages ----

Result<KeyPackageMaterial> generate_key_package_inner(const QorCredential& credential,
                                                      std::optional<::mls::Capabilities> capabilities,
                                                      std::optional<::mls::ExtensionList> leaf_node_extensions,
                                                      const clock::Clock& clock, const MemberBindingSigner& binder) {
  auto member = new_member(credential, Kind::KeyPackageGenerationFailed, "signer generation: no key produced", &binder);
  if (!member) return tl::unexpected(member.error());
  auto& [storage, signer, identity] = *member;

  ::mls::LeafNodeOptions leaf;
  if (capabilities) leaf.capabilities = std::move(*capabilities);
  if (leaf_node_extensions) leaf.extensions = std::move(*leaf_node_extensions);
  leaf.lifetime = lifetime::lifetime_window(clock.now_secs());
  auto bundle = ::mls::create_key_package(suite(), ::mls::Credential::basic(std::move(identity)), signer.key_pair(), leaf);
  if (!bundle) return err(Kind::KeyPackageGenerationFailed, bundle.error());
  // The private init and encryption keys go into the package's own storage.
  if (auto ok = ::mls::store_key_package(*storage, suite(), *bundle); !ok)
    return err(Kind::KeyPackageGenerationFailed, ok.error());
  return KeyPackageMaterial{std::move(*bundle), std::move(signer), std::move(storage)};
}

Result<KeyPackageMaterial> generate_key_package_with_context_params(const QorCredential& credential,
                                                                    const std::optional<WrappingKey>& wrapping_key,
                                                                    const clock::Clock& clock,
                                                                    const MemberBindingSigner& binder) {
  auto caps = capabilities_with({QOR_WRAPPING_KEY_EXTENSION_TYPE, QOR_CONTEXT_PARAMS_EXTENSION_TYPE});
  if (!wrapping_key) return generate_key_package_inner(credential, std::move(caps), std::nullopt, clock, binder);
  ::mls::ExtensionList leaf{wrapping_extension::make_wrapping_key_extension(*wrapping_key)};
  if (auto ok = ::mls::check_unique_extensions(leaf); !ok)
    return err(Kind::KeyPackageGenerationFailed, "wrapping key extension: " + ok.error());
  return generate_key_package_inner(credential, std::move(caps), std::move(leaf), clock, binder);
}

// ---- joining ----

Result<QorMlsGroup> join_group_from_bytes(util::ByteView welcome, std::unique_ptr<::mls::InMemoryStorage> storage,
                                          EagerDropSigner signer, std::shared_ptr<const MemberKeyResolver> resolver) {
  auto message = ::mls::tls::decode<::mls::MlsMessage>(welcome);
  if (!message) return err(Kind::WelcomeFailed, "deserializing welcome: " + message.error());
  const auto* w = std::get_if<::mls::Welcome>(&message->message);
  if (!w) return err(Kind::WelcomeFailed, "message is not a Welcome");
  if (!storage) return err(Kind::WelcomeFailed, "no key store holds the key package");
  auto g = ::mls::Group::join_from_storage(*w, *storage, joiner_config());
  if (!g) return err(Kind::WelcomeFailed, g.error());
  // The leaf we joined with must be signed by the signer we were given.
  const auto* own = g->tree().leaf(g->own_leaf());
  if (!own || !util::equal_constant_time(own->signature_key, signer.public_key()))
    return err(Kind::WelcomeFailed, "signer does not belong to the joined key package");
  // Every member we learn of here enters our view of the group.
  std::set<std::string> dids;
  for (const auto& m : g->members()) {
    auto cred = verified_member_credential(m.credential, m.signature_key, resolver.get());
    if (!cred) return err(Kind::WelcomeFailed, "leaf " + std::to_string(m.index) + ": " + cred.error().text());
    if (!dids.insert(cred->did).second)
      return err(Kind::WelcomeFailed, "two leaves of the group name " + cred->did);
  }
  return make_group(std::move(*g), std::move(storage), std::move(signer), std::move(resolver));
}

// ---- membership changes ----

Result<QorCredential> check_key_package(const ::mls::KeyPackage& key_package, std::string_view member_did,
                                        const MemberKeyResolver* resolver) {
  if (auto ok = ::mls::validate_key_package(suite(), key_package, std::nullopt); !ok)
    return err(Kind::AddMemberFailed, "key package validation: " + ok.error());
  const auto& leaf = key_package.leaf_node;
  auto cred = verified_member_credential(leaf.credential, leaf.signature_key, resolver);
  if (!cred) return tl::unexpected(cred.error());
  if (!member_did.empty() && cred->did != member_did)
    return err(Kind::InvalidCredential, "key package credential names " + cred->did + ", not " +
                                            std::string(member_did));
  return cred;
}

Result<AddMemberResult> add_member(QorMlsGroup& group, std::string_view member_did,
                                   const ::mls::KeyPackage& key_package, const clock::Clock& clock) {
  if (member_did.empty()) return err(Kind::AddMemberFailed, "no member DID given");
  auto cred = check_key_package(key_package, member_did, group.key_resolver().get());
  if (!cred) return tl::unexpected(cred.error());
  if (auto ok = lifetime::validate_key_package_lifetime(key_package.leaf_node.lifetime, clock); !ok)
    return tl::unexpected(ok.error());
  auto inner = group.inner();
  if (!inner) return tl::unexpected(inner.error());
  ::mls::Group& g = **inner;
  // One DID, one leaf.
  for (const auto& m : g.members()) {
    auto held = QorCredential::from_bytes(m.credential.identity);
    if (held && held->did == member_did)
      return err(Kind::AddMemberFailed, std::string(member_did) + " already holds leaf " + std::to_string(m.index));
  }
  auto signer = group.signer_key_pair();
  if (!signer) return tl::unexpected(signer.error());

  ::mls::CommitOptions options;
  options.proposals.push_back(::mls::Proposal{::mls::Add{key_package}});
  options.include_cached = false;
  auto result = g.commit(options);
  if (!result) return err(Kind::AddMemberFailed, result.error());
  if (!result->welcome) {
    g.discard_pending_commit();
    return err(Kind::AddMemberFailed, "commit produced no Welcome");
  }
  if (auto merged = g.merge_pending_commit(); !merged) return err(Kind::MergeCommitFailed, merged.error());
  group.mark_changed();
  return AddMemberResult{std::move(result->commit), std::move(*result->welcome), std::move(result->group_info)};
}

Result<RemoveMemberResult> remove_member(QorMlsGroup& group, std::uint32_t leaf_index) {
  auto signer = group.signer_key_pair();
  if (!signer) return tl::unexpected(signer.error());
  auto inner = group.inner();
  if (!inner) return tl::unexpected(inner.error());
  ::mls::Group& g = **inner;

  ::mls::CommitOptions options;
  options.proposals.push_back(::mls::Proposal{::mls::Remove{leaf_index}});
  options.include_cached = false;
  auto result = g.commit(options);
  if (!result) return err(Kind::RemoveMemberFailed, result.error());
  if (g.has_pending_commit()) {
    if (auto merged = g.merge_pending_commit(); !merged) return err(Kind::MergeCommitFailed, merged.error());
  } else if (!g.active()) {
    return err(Kind::MergeCommitFailed, "group is no longer active");
  }
  group.mark_changed();
  return RemoveMemberResult{std::move(result->commit), std::move(result->group_info)};
}

Result<std::optional<RemoveMemberResult>> remove_member_did(QorMlsGroup& group, std::string_view did) {
  auto inner = group.inner();
  if (!inner) return tl::unexpected(inner.error());
  ::mls::Group& g = **inner;
  ::mls::CommitOptions options;
  options.include_cached = false;
  for (const auto& m : g.members()) {
    if (m.index == g.own_leaf()) continue;
    if (m.credential.credential_type != static_cast<std::uint16_t>(::mls::CredentialType::basic)) continue;
    auto held = QorCredential::from_bytes(m.credential.identity);
    if (held && held->did == did) options.proposals.push_back(::mls::Proposal{::mls::Remove{m.index}});
  }
  if (options.proposals.empty()) return std::optional<RemoveMemberResult>{};
  auto result = g.commit(options);
  if (!result) return err(Kind::RemoveMemberFailed, result.error());
  if (auto merged = g.merge_pending_commit(); !merged) return err(Kind::MergeCommitFailed, merged.error());
  group.mark_changed();
  return std::optional{RemoveMemberResult{std::move(result->commit), std::move(result->group_info)}};
}

Result<void> destroy_group(QorMlsGroup& group) {
  if (group.destroyed_) return err(Kind::GroupDestroyed);
  group.group_.reset();
  group.signer_.reset();
  // A fresh, empty store: nothing of the old secrets stays reachable.
  group.storage_ = std::make_unique<::mls::InMemoryStorage>();
  group.destroyed_ = true;
  return {};
}

// ---- saved state ----

std::unique_ptr<::mls::InMemoryStorage> storage_from_entries(const StorageEntries& entries) {
  auto storage = std::make_unique<::mls::InMemoryStorage>();
  for (const auto& [k, v] : entries) (void)storage->put(k, v.view());
  return storage;
}

Result<QorMlsGroup> load_group(std::unique_ptr<::mls::InMemoryStorage> storage, EagerDropSigner signer,
                               util::ByteView group_id, std::shared_ptr<const MemberKeyResolver> resolver) {
  if (!storage) return err(Kind::StorageFailed, "no storage given");
  if (auto ok = ::mls::store_signature_key_pair(*storage, signer.key_pair()); !ok)
    return err(Kind::StorageFailed, "storing signature key: " + ok.error());
  auto g = ::mls::Group::load(*storage, group_id);
  if (!g) return err(Kind::StorageFailed, "loading group state: " + g.error());
  const auto* own = g->tree().leaf(g->own_leaf());
  if (!own || !util::equal_constant_time(own->signature_key, signer.public_key()))
    return err(Kind::StorageFailed, "signer does not belong to the group's own leaf");
  return make_group(std::move(*g), std::move(storage), std::move(signer), std::move(resolver));
}

tl::expected<::mls::KeyPackage, std::string> decode_key_package(util::ByteView bytes) {
  ::mls::tls::Reader r(bytes);
  auto kp = ::mls::KeyPackage::decode(r);
  if (!r.ok()) return tl::unexpected(r.error());
  return kp;
}

}  // namespace qor::mls::group
