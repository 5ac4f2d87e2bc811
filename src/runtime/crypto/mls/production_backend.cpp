#include "runtime/crypto/mls/production_backend.h"

#include "bytes/hex.h"
#include "mls/group/lifetime.h"
#include "mls/group/ratchet.h"
#include "mls/signer_store.h"
#include "mls/tls_codec.h"
#include "primitives/primitives.h"
#include "runtime/crypto/mls/key_package_check.h"
#include "runtime/crypto/mls/serialized_signer.h"

namespace qor::runtime::crypto::mls::production_backend {

namespace group = qor::mls::group;
using Kind = MlsError::Kind;

namespace {

tl::unexpected<MlsError> err(Kind kind, std::string text) { return tl::unexpected(MlsError(kind, std::move(text))); }

util::Bytes encode_group_info(const ::mls::MlsMessage& message) {
  if (const auto* info = std::get_if<::mls::GroupInfo>(&message.message)) return ::mls::tls::encode(*info);
  return ::mls::tls::encode(message);
}

}  // namespace

Result<std::string> ProductionMlsBackend::consumed_init_key_key(util::ByteView key_package) {
  auto kp = key_package_check::decode(key_package);
  if (!kp) return err(Kind::WelcomeFailed, "deserializing key package for init-key: " + kp.error());
  if (auto ok = key_package_check::validate(*kp); !ok)
    return err(Kind::WelcomeFailed, "validating key package for init-key: " + ok.error());
  return std::string(CONSUMED_INIT_KEY_PREFIX) + "/" + util::hex_encode(primitives::sha256(kp->init_key));
}

Result<QorMlsGroup> ProductionMlsBackend::create_group(const QorCredential& credential,
                                                       const std::optional<WrappingKey>& wrapping_key) {
  return group::create_group_with_wrapping_key(credential, wrapping_key, *clock_, keys_);
}

Result<AddMemberRaw> ProductionMlsBackend::add_member_raw(QorMlsGroup& g, std::string_view member_did,
                                                         util::ByteView key_package) {
  auto kp = key_package_check::decode(key_package);
  if (!kp) return err(Kind::AddMemberFailed, "deserializing key package: " + kp.error());
  auto added = group::add_member(g, member_did, *kp, *clock_);
  if (!added) return tl::unexpected(added.error());
  AddMemberRaw out{::mls::tls::encode(added->commit), ::mls::tls::encode(added->welcome), std::nullopt};
  if (added->group_info) out.group_info = encode_group_info(*added->group_info);
  return out;
}

Result<RemoveMemberRaw> ProductionMlsBackend::remove_member_raw(QorMlsGroup& g, std::uint32_t leaf_index) {
  auto removed = group::remove_member(g, leaf_index);
  if (!removed) return tl::unexpected(removed.error());
  RemoveMemberRaw out{::mls::tls::encode(removed->commit), std::nullopt};
  if (removed->group_info) out.group_info = encode_group_info(*removed->group_info);
  return out;
}

Result<util::Bytes> ProductionMlsBackend::encrypt(QorMlsGroup& g, util::ByteView plaintext) {
  auto message = qor::mls::encrypt::encrypt(g, plaintext);
  if (!message) return tl::unexpected(message.error());
  return qor::mls::encrypt::serialize_ciphertext(*message);
}

Result<qor::mls::encrypt::DecryptedContent> ProductionMlsBackend::decrypt(QorMlsGroup& g, util::ByteView message) {
  return qor::mls::encrypt::decrypt_with_sender_did(g, message, *clock_);
}

Result<void> ProductionMlsBackend::process_commit(QorMlsGroup& g, util::ByteView message) {
  auto content = decrypt(g, message);
  if (!content) return tl::unexpected(content.error());
  if (std::holds_alternative<qor::mls::encrypt::ProposalReceived>(*content))
    return err(Kind::CommitProcessingFailed, "expected Commit, got Proposal message");
  if (std::holds_alternative<qor::mls::encrypt::ApplicationMessage>(*content))
    return err(Kind::CommitProcessingFailed, "expected Commit, got Application message");
  return {};
}

Result<util::Bytes> ProductionMlsBackend::advance_epoch(QorMlsGroup& g, const std::optional<WrappingKey>& wrapping_key) {
  auto commit = qor::mls::ratchet::propose_update_with_wrapping_key(g, wrapping_key.value_or(WrappingKey{}));
  if (!commit) return tl::unexpected(commit.error());
  return ::mls::tls::encode(*commit);
}

Result<util::Bytes> ProductionMlsBackend::validate_key_package(util::ByteView key_package) {
  auto kp = key_package_check::decode(key_package);
  if (!kp) return err(Kind::AddMemberFailed, "deserializing key package: " + kp.error());
  if (auto ok = key_package_check::validate(*kp); !ok)
    return err(Kind::AddMemberFailed, "key package validation: " + ok.error());
  if (auto ok = qor::mls::lifetime::validate_key_package_lifetime(kp->leaf_node.lifetime, *clock_); !ok)
    return tl::unexpected(ok.error());
  if (kp->cipher_suite != group::CIPHERSUITE)
    return err(Kind::AddMemberFailed,
               "key package uses non-QOR ciphersuite: " + key_package_check::ciphersuite_name(kp->cipher_suite));
  if (auto bound = group::check_key_package(*kp, {}, keys_.resolver.get()); !bound)
    return tl::unexpected(bound.error());
  return util::Bytes(key_package.begin(), key_package.end());
}

Result<GeneratedKeyPackage> ProductionMlsBackend::generate_key_package(const QorCredential& credential,
                                                                       const std::optional<WrappingKey>& wrapping_key) {
  if (!keys_.signer) return err(Kind::KeyPackageGenerationFailed, "no member binding signer");
  auto material = group::generate_key_package_with_context_params(credential, wrapping_key, *clock_, *keys_.signer);
  if (!material) return tl::unexpected(material.error());
  util::Bytes kp_bytes = key_package_check::encode_key_package(material->bundle.key_package);
  auto signer_bytes = encode_signature_key_pair(material->signer.key_pair());
  if (!signer_bytes) return err(Kind::StorageFailed, "signer serialization: " + signer_bytes.error());
  SerializedSigner signer;
  signer.signer_bytes.assign(signer_bytes->view().begin(), signer_bytes->view().end());
  for (const auto& [key, value] : material->storage->entries())
    signer.mls_storage_entries.emplace_back(key, util::Bytes(value.view().begin(), value.view().end()));
  signer.key_package_public_bytes = kp_bytes;
  auto state = encode_serialized_signer(signer);
  if (!state) return err(Kind::StorageFailed, "signer-state serialization: " + state.error());
  return GeneratedKeyPackage{std::move(kp_bytes), std::move(*state)};
}

void ProductionMlsBackend::set_consumed_init_key_store(std::shared_ptr<storage_adapter::MlsStorageAdapter> store) {
  std::lock_guard lock(store_mutex_);
  if (!consumed_init_key_store_) consumed_init_key_store_ = std::move(store);
}

std::shared_ptr<storage_adapter::MlsStorageAdapter> ProductionMlsBackend::consumed_store() const {
  std::lock_guard lock(store_mutex_);
  return consumed_init_key_store_;
}

Result<QorMlsGroup> ProductionMlsBackend::join_from_welcome(util::ByteView welcome, SignerState signer_state,
                                                            util::ByteView key_package_public_bytes) {
  auto store = consumed_store();
  if (!store)
    return err(Kind::StorageFailed,
               "consumed-init-key store not attached: refusing to join without the single-use backstop (call "
               "set_consumed_init_key_store first)");
  auto signer = decode_serialized_signer(signer_state.view());
  if (!signer) return err(Kind::StorageFailed, "signer-state deserialization: " + signer.error());
  auto key = consumed_init_key_key(key_package_public_bytes);
  if (!key) return tl::unexpected(key.error());
  if (signer->key_package_public_bytes != util::Bytes(key_package_public_bytes.begin(), key_package_public_bytes.end())) {
    auto key2 = consumed_init_key_key(signer->key_package_public_bytes);
    if (!key2) return tl::unexpected(key2.error());
    if (*key2 != *key)
      return err(Kind::WelcomeFailed,
                 "key_package_public_bytes init key does not match the signer-state's key package (mismatched "
                 "(public_bytes, signer_state) pair)");
  }
  std::lock_guard join(join_lock_);
  auto existing = store->retrieve(*key);
  if (!existing) return err(Kind::StorageFailed, "consumed-init-key retrieve: " + existing.error().to_string());
  if (*existing) return tl::unexpected(MlsError(Kind::KeyPackageReplay));
  auto pair = decode_signature_key_pair(signer->signer_bytes);
  if (!pair) return err(Kind::StorageFailed, "signer deserialization: " + pair.error());
  auto storage = std::make_unique<::mls::InMemoryStorage>();
  for (const auto& [k, v] : signer->mls_storage_entries) {
    if (auto ok = storage->put(k, v); !ok) return err(Kind::StorageFailed, "provider lock poisoned: " + ok.error());
  }
  if (auto ok = ::mls::store_signature_key_pair(*storage, *pair); !ok)
    return err(Kind::StorageFailed, "signer store failed: " + ok.error());
  auto joined = group::join_group_from_bytes(welcome, std::move(storage), group::EagerDropSigner(std::move(*pair)),
                                             keys_.resolver);
  if (!joined) return tl::unexpected(joined.error());
  const std::uint8_t consumed = 0x01;
  if (auto ok = store->store(*key, util::ByteView(&consumed, 1)); !ok)
    return err(Kind::StorageFailed, "consumed-init-key store: " + ok.error().to_string());
  return std::move(*joined);
}

}  // namespace qor::runtime::crypto::mls::production_backend
