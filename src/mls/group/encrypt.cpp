#include "mls/group/encrypt.h"

#include <map>
#include <set>

#include "mls/group/lifetime.h"
#include "mls/tls_codec.h"

namespace qor::mls::encrypt {

using Kind = error::MlsError::Kind;
using error::MlsError;

namespace {

tl::unexpected<MlsError> decryption_failed(std::string detail) {
  return tl::unexpected(MlsError(Kind::DecryptionFailed, std::move(detail)));
}

std::string not_found(std::uint32_t leaf) {
  return "sender leaf index LeafNodeIndex(" + std::to_string(leaf) + ") not found in group members";
}

std::optional<std::string> did_of(const ::mls::Credential& credential) {
  auto did = credential_to_did(credential);
  return did ? std::optional<std::string>(std::move(*did)) : std::nullopt;
}

// Members are named by the DID in their leaf, so a commit may replace a
// staying member's credential (a new token or key id) but not its DID:
// otherwise one member could take on another's name.
Result<void> check_members_keep_their_dids(const std::vector<group::Member>& before,
                                           const ::mls::StagedCommit& staged) {
  const auto* next = ::mls::staged_tree(staged);
  if (!next || staged.removes_self) return {};
  std::set<std::uint32_t> removed;
  for (const auto& p : staged.proposals)
    if (const auto* r = std::get_if<::mls::Remove>(&p.value)) removed.insert(r->removed);
  for (const auto& m : before) {
    if (removed.count(m.index)) continue;
    const ::mls::LeafNode* leaf = m.index < next->n_leaves() ? next->leaf(m.index) : nullptr;
    if (!leaf || leaf->credential == m.credential) continue;
    if (did_of(leaf->credential) != did_of(m.credential))
      return tl::unexpected(MlsError(Kind::CommitProcessingFailed,
                                     "member at leaf index " + std::to_string(m.index) + " changed its DID"));
  }
  return {};
}

tl::unexpected<MlsError> commit_refused(std::string detail) {
  return tl::unexpected(MlsError(Kind::CommitProcessingFailed, std::move(detail)));
}

// Every leaf a commit brings in or replaces (added key packages, updates, the
// committer's new path leaf) must bind its signature key to its DID, and a
// DID may hold one leaf only.
Result<void> check_entering_leaves(const group::QorMlsGroup& group, const std::vector<group::Member>& before,
                                   const ::mls::StagedCommit& staged) {
  const auto* next = ::mls::staged_tree(staged);
  if (!next || staged.removes_self) return {};
  std::map<std::uint32_t, const group::Member*> old;
  for (const auto& m : before) old.emplace(m.index, &m);
  std::vector<std::pair<std::uint32_t, std::string>> entering;
  for (std::uint32_t i = 0; i < next->n_leaves(); ++i) {
    const ::mls::LeafNode* leaf = next->leaf(i);
    if (!leaf) continue;
    auto was = old.find(i);
    bool same = was != old.end() && was->second->credential == leaf->credential &&
                was->second->signature_key == leaf->signature_key;
    if (same) continue;
    auto cred = group::verified_member_credential(leaf->credential, leaf->signature_key, group.key_resolver().get());
    if (!cred) return commit_refused("leaf " + std::to_string(i) + ": " + cred.error().text());
    entering.emplace_back(i, cred->did);
  }
  for (const auto& [i, did] : entering) {
    for (std::uint32_t j = 0; j < next->n_leaves(); ++j) {
      const ::mls::LeafNode* other = next->leaf(j);
      if (j == i || !other) continue;
      if (did_of(other->credential) == did)
        return commit_refused(did + " would hold two leaves (" + std::to_string(std::min(i, j)) + " and " +
                              std::to_string(std::max(i, j)) + ")");
    }
  }
  return {};
}

// Adds and removes are merged only when the group's authoriser allows the
// committer to make them; without an authoriser they are refused.
Result<void> authorise_membership(const group::QorMlsGroup& group, const std::string& committer,
                                  const std::vector<group::Member>& before, const ::mls::StagedCommit& staged) {
  group::MembershipChange change;
  change.committer_did = committer;
  for (const auto& p : staged.proposals) {
    if (const auto* a = std::get_if<::mls::Add>(&p.value)) {
      change.added_dids.push_back(did_of(a->key_package.leaf_node.credential).value_or(std::string()));
    } else if (const auto* r = std::get_if<::mls::Remove>(&p.value)) {
      std::string did;
      for (const auto& m : before)
        if (m.index == r->removed) did = did_of(m.credential).value_or(std::string());
      change.removed_dids.push_back(std::move(did));
    }
  }
  if (change.added_dids.empty() && change.removed_dids.empty()) return {};
  const auto& authoriser = group.membership_authoriser();
  if (!authoriser) return commit_refused("membership change by " + committer + " refused: no membership authoriser");
  if (auto ok = authoriser->authorise(change); !ok)
    return commit_refused("membership change by " + committer + " refused: " + ok.error());
  return {};
}

}  // namespace

Result<std::string> credential_to_did(const ::mls::Credential& credential) {
  if (credential.credential_type != static_cast<std::uint16_t>(::mls::CredentialType::basic))
    return decryption_failed("extracting BasicCredential: credential type " +
                             std::to_string(credential.credential_type) + " is not a basic credential");
  auto parsed = credential::QorCredential::from_bytes(credential.identity);
  if (!parsed) return decryption_failed("parsing QorCredential: " + parsed.error().text());
  return std::move(parsed->did);
}

Result<::mls::MlsMessage> encrypt(group::QorMlsGroup& group, util::ByteView plaintext) {
  if (auto signer = group.signer_key_pair(); !signer) return tl::unexpected(signer.error());
  auto inner = group.inner();
  if (!inner) return tl::unexpected(inner.error());
  auto message = (*inner)->encrypt_application(plaintext);
  // The sender ratchet moved even if framing failed afterwards.
  group.mark_changed();
  if (!message) return tl::unexpected(MlsError(Kind::EncryptionFailed, message.error()));
  return std::move(*message);
}

Result<util::Bytes> serialize_ciphertext(const ::mls::MlsMessage& message) {
  ::mls::tls::Writer w;
  message.encode(w);
  return w.take();
}

Result<DecryptedContent> decrypt_with_sender_did(group::QorMlsGroup& group, util::ByteView bytes,
                                                 const clock::Clock& clock) {
  if (auto inner = group.inner(); !inner) return tl::unexpected(inner.error());
  auto message = ::mls::tls::decode<::mls::MlsMessage>(bytes);
  if (!message) return decryption_failed("deserializing ciphertext: " + message.error());
  auto wire = message->wire_format();
  if (wire != ::mls::WireFormat::public_message && wire != ::mls::WireFormat::private_message)
    return decryption_failed("extracting protocol message: wire format " +
                             std::to_string(static_cast<unsigned>(wire)) + " is not a group message");
  auto inner = group.inner();
  if (!inner) return tl::unexpected(inner.error());
  ::mls::Group& g = **inner;

  ::mls::Result<::mls::ProcessedMessage> processed = ::mls::fail("not processed");
  try {
    processed = g.process(*message, std::nullopt);
  } catch (...) {
    group.mark_changed();
    return decryption_failed(std::string(LIBRARY_ABORT_TEXT));
  }
  // Receiving ratchets move even for refused messages.
  group.mark_changed();
  if (!processed) return decryption_failed(processed.error());
  const std::uint32_t sender = processed->sender;

  auto members = group.members();
  if (!members) return tl::unexpected(members.error());
  const group::Member* member = nullptr;
  for (const auto& m : *members)
    if (m.index == sender) member = &m;
  if (!member) return decryption_failed(not_found(sender));
  // A late message of a kept past epoch names its sender only if the leaf
  // still holds the member that signed it, not whoever took the leaf since.
  if (processed->epoch != g.epoch()) {
    auto then = g.signature_key_at(processed->epoch, sender);
    if (!then || !util::equal_constant_time(*then, member->signature_key)) return decryption_failed(not_found(sender));
  }
  auto did = credential_to_did(member->credential);
  if (!did) return tl::unexpected(did.error());

  if (auto* app = std::get_if<::mls::ApplicationData>(&processed->content))
    return DecryptedContent{ApplicationMessage{std::move(app->data), std::move(*did)}};
  if (std::holds_alternative<::mls::ReceivedProposal>(processed->content)) {
    // Proposals are not kept: commits of this system carry their proposals by value.
    g.clear_proposal_cache();
    return DecryptedContent{ProposalReceived{std::move(*did)}};
  }
  auto& staged = std::get<::mls::StagedCommit>(processed->content);
  for (const auto& p : staged.proposals)
    if (const auto* add = std::get_if<::mls::Add>(&p.value)) {
      const auto& window = add->key_package.leaf_node.lifetime;
      std::uint64_t now = clock.now_secs();
      if (!lifetime::lifetime_acceptable(window, now))
        return tl::unexpected(MlsError::key_package_lifetime_invalid(window.not_before, window.not_after, now));
    }
  if (auto changed = check_members_keep_their_dids(*members, staged); !changed) return tl::unexpected(changed.error());
  if (auto allowed = authorise_membership(group, *did, *members, staged); !allowed)
    return tl::unexpected(allowed.error());
  if (auto bound = check_entering_leaves(group, *members, staged); !bound) return tl::unexpected(bound.error());
  if (auto again = group.inner(); !again) return tl::unexpected(again.error());
  if (auto merged = g.merge_staged_commit(std::move(staged)); !merged)
    return tl::unexpected(MlsError(Kind::CommitProcessingFailed, "merging staged commit: " + merged.error()));
  return DecryptedContent{CommitMerged{std::move(*did)}};
}

}  // namespace qor::mls::encrypt
