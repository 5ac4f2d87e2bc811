// Creating and installing a context's group record, and changing its
// membership and epoch.
#include "common/log.h"
#include "mls/framing.h"
#include "mls/group/context_extension.h"
#include "mls/group/lifetime.h"
#include "mls/group/ratchet.h"
#include "mls/group/wrapping_extension.h"
#include "mls/tls_codec.h"
#include "runtime/crypto/mls/key_package_check.h"
#include "runtime/crypto/mls/provider.h"

namespace qor::runtime::crypto::mls::provider {

namespace group = qor::mls::group;
namespace ext = protocol::context::group_context_extension;

namespace {

std::string already_exists(const ContextId& id, std::string_view tail) {
  return "MLS group already exists for context '" + context_key(id) + "' — refusing to overwrite a live group" +
         std::string(tail);
}

util::Bytes encode_message(const ::mls::MlsMessage& message) { return ::mls::tls::encode(message); }

// A bare GroupInfo out of the MLSMessage the group layer returns.
util::Bytes encode_group_info_provider_groups(const ::mls::MlsMessage& message) {
  if (const auto* info = std::get_if<::mls::GroupInfo>(&message.message)) return ::mls::tls::encode(*info);
  return encode_message(message);
}

}  // namespace

CreationResult<void> MlsCryptoProvider::create_mls_group_with_context(const ContextId& id,
                                                                      const ext::QorContextExtension& params) {
  Held held = hold(id, true);
  if (held.present()) return tl::unexpected(ContextCreationError::creation_failed(already_exists(id, "")));
  auto cred = make_credential();
  if (!cred) return tl::unexpected(cred.error());
  auto created =
      group::create_group_with_context(*cred, wrapping_public_key(), ContextBinding{params}, *clock_, keys_);
  if (!created) return tl::unexpected(ContextCreationError::crypto(created.error().text()));
  held.slot->state.emplace(std::move(*created));
  return {};
}

CreationResult<void> MlsCryptoProvider::create_mls_group(const ContextId& id) {
  Held held = hold(id, true);
  if (held.present()) return tl::unexpected(ContextCreationError::creation_failed(already_exists(id, "")));
  auto cred = make_credential();
  if (!cred) return tl::unexpected(cred.error());
  auto created = mls_backend_->create_group(*cred, wrapping_public_key());
  if (!created) return tl::unexpected(ContextCreationError::crypto(created.error().text()));
  held.slot->state.emplace(std::move(*created));
  return {};
}

Result<void> MlsCryptoProvider::install_joined_group(const ContextId& id, QorMlsGroup joined) {
  Held held = hold(id, true);
  if (held.present())
    return tl::unexpected(ContextError::creation(already_exists(id, " on spawn-from-Welcome")));
  held.slot->state.emplace(std::move(joined));
  return {};
}

Result<std::size_t> MlsCryptoProvider::adopt_member_wrapping_keys(const ContextId& id) {
  auto held = lookup(id, true);
  if (!held) return tl::unexpected(held.error());
  auto& st = held->state();
  auto members = st.group.members();
  if (!members) return tl::unexpected(ContextError::crypto("reading the group members: " + members.error().text()));
  std::size_t recorded = 0;
  for (const auto& m : *members) {
    if (m.credential.credential_type != static_cast<std::uint16_t>(::mls::CredentialType::basic)) continue;
    auto cred = qor::mls::credential::QorCredential::from_bytes(m.credential.identity);
    if (!cred || cred->did == local_did_) continue;
    auto wk = qor::mls::wrapping_extension::extract_wrapping_key(m.extensions);
    if (!wk || !*wk) continue;
    st.member_wrapping_keys.insert_or_assign(cred->did, **wk);
    ++recorded;
  }
  return recorded;
}

Result<AddMemberOutput> MlsCryptoProvider::add_member(const ContextId& id, std::string_view member_did,
                                                      std::optional<util::ByteView> key_package) {
  if (!key_package)
    return tl::unexpected(ContextError::crypto(
        "production MlsCryptoProvider requires MLS key package bytes for add_member (none supplied for this member)"));
  // Only a key package that validates may name the member's wrapping key.
  std::optional<WrappingKey> member_key;
  if (auto kp = key_package_check::decode(*key_package); kp && key_package_check::validate(*kp)) {
    if (auto wk = qor::mls::wrapping_extension::extract_wrapping_key(kp->leaf_node.extensions); wk && *wk)
      member_key = **wk;
  }
  auto kp = key_package_check::decode(*key_package);
  if (!kp) return tl::unexpected(ContextError::crypto("key package deserialization: " + kp.error()));
  auto held = lookup(id, true);
  if (!held) return tl::unexpected(held.error());
  auto& st = held->state();
  auto added = group::add_member(st.group, member_did, *kp, *clock_);
  if (!added) return tl::unexpected(ContextError::crypto(added.error().text()));
  AddMemberOutput out{encode_message(added->commit), encode_message(added->welcome)};
  if (member_key) st.member_wrapping_keys.insert_or_assign(std::string(member_did), *member_key);
  return out;
}

Result<RemoveMemberOutput> MlsCryptoProvider::remove_member(const ContextId& id, std::string_view member_did) {
  if (member_did == local_did_) return RemoveMemberOutput{};
  auto held = lookup(id, true);
  if (!held) return tl::unexpected(held.error());
  auto& st = held->state();
  // Every leaf naming the DID goes, so no second leaf keeps reading.
  auto removed = group::remove_member_did(st.group, member_did);
  if (!removed) return tl::unexpected(ContextError::crypto(removed.error().text()));
  if (*removed) {
    RemoveMemberOutput out{encode_message((*removed)->commit), {}};
    if ((*removed)->group_info) out.group_info = encode_group_info_provider_groups(*(*removed)->group_info);
    return out;
  }
  log::warn(LOG_TARGET,
            "remove_member: member DID not found in MLS group leaf nodes — member may not have been MLS-added",
            {{"member_did", member_did}});
  return RemoveMemberOutput{};
}

Result<util::Bytes> MlsCryptoProvider::advance_epoch(const ContextId& id) {
  const WrappingKey key = wrapping_public_key();
  auto held = lookup(id, true);
  if (!held) return tl::unexpected(held.error());
  auto commit = qor::mls::ratchet::propose_update_with_wrapping_key(held->state().group, key);
  if (!commit) return tl::unexpected(ContextError::crypto(commit.error().text()));
  return encode_message(*commit);
}

Result<void> MlsCryptoProvider::validate_key_package(std::string_view owner_did,
                                                     std::optional<util::ByteView> key_package) const {
  using E = ContextError;
  if (!key_package) return tl::unexpected(E::invalid_key_package("production MlsCryptoProvider requires MLS key package bytes"));
  auto kp = key_package_check::decode(*key_package);
  if (!kp) return tl::unexpected(E::invalid_key_package("TLS deserialization: " + kp.error()));
  if (auto ok = key_package_check::validate(*kp); !ok)
    return tl::unexpected(E::invalid_key_package("validation failed: " + ok.error()));
  if (auto ok = qor::mls::lifetime::validate_key_package_lifetime(kp->leaf_node.lifetime, *clock_); !ok)
    return tl::unexpected(E::invalid_key_package("key package lifetime invalid: " + ok.error().text()));
  if (kp->cipher_suite != group::CIPHERSUITE)
    return tl::unexpected(E::invalid_key_package("wrong ciphersuite: expected " +
                                                 key_package_check::ciphersuite_name(group::CIPHERSUITE) + ", got " +
                                                 key_package_check::ciphersuite_name(kp->cipher_suite)));
  const auto& credential = kp->leaf_node.credential;
  if (credential.credential_type != static_cast<std::uint16_t>(::mls::CredentialType::basic))
    return tl::unexpected(E::invalid_key_package("key package does not contain a BasicCredential"));
  auto cred = qor::mls::credential::QorCredential::from_bytes(credential.identity);
  if (!cred) return tl::unexpected(E::invalid_key_package("credential deserialization failed: " + cred.error().text()));
  if (cred->did != owner_did)
    return tl::unexpected(E::invalid_key_package("key package credential DID does not match owner_did"));
  if (auto bound = group::check_key_package(*kp, owner_did, keys_.resolver.get()); !bound)
    return tl::unexpected(E::invalid_key_package(bound.error().text()));
  return {};
}

}  // namespace qor::runtime::crypto::mls::provider
