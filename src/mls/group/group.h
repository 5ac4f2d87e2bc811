#pragma once
// One member's live view of one MLS group, with everything the group layer
// fixes on top of the generic MLS library: one cipher suite, basic
// credentials holding a QorCredential, the private wrapping-key (leaf node)
// and context-binding (group context) extensions, the lifetime window of new
// leaves and key packages, and the creator and joiner configurations.
//
// Every leaf that enters a group (the founder's, an added key package's, the
// leaves of the tree a Welcome brings, a leaf that a commit or update
// replaces) must carry a member binding that verifies through the group's
// MemberKeyResolver, and no DID may hold two leaves. Membership commits of
// other members are merged only when the group's MembershipAuthoriser allows
// them.
//
// Every group owns its own in-memory MLS storage: nothing is shared between
// groups. The whole state (group secrets and signer) can be copied out of it
// as opaque key/value entries and a group loaded back from such entries.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"
#include "clock/clock.h"
#include "mls/credential/binding.h"
#include "mls/credential/credential.h"
#include "mls/credential/error.h"
#include "mls/group.h"
#include "mls/key_package.h"
#include "mls/storage.h"

namespace qor::mls::group {

using credential::MemberBindingSigner;
using credential::MemberKeyResolver;
using credential::QorCredential;
using error::MlsError;

template <class T>
using Result = tl::expected<T, MlsError>;

// MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519.
inline constexpr std::uint16_t CIPHERSUITE = 0x0001;
inline constexpr std::uint16_t QOR_WRAPPING_KEY_EXTENSION_TYPE = 0xFF01;
inline constexpr std::uint16_t QOR_CONTEXT_PARAMS_EXTENSION_TYPE = 0xFF02;
inline constexpr std::size_t WRAPPING_KEY_LEN = 32;

using WrappingKey = std::array<std::uint8_t, WRAPPING_KEY_LEN>;
using StorageEntries = std::vector<std::pair<util::Bytes, util::SecretBytes>>;

// A member's Ed25519 signature key pair for one group; the private half is
// wiped when the value is released.
class EagerDropSigner {
 public:
  EagerDropSigner() = default;
  explicit EagerDropSigner(::mls::SignatureKeyPair pair) : pair_(std::move(pair)) {}
  static EagerDropSigner generate();
  // From a 32-byte Ed25519 seed; the public half is derived.
  static Result<EagerDropSigner> from_private_key(util::ByteView seed);

  const util::Bytes& public_key() const { return pair_.public_key; }
  const util::SecretBytes& private_key() const { return pair_.private_key; }
  const ::mls::SignatureKeyPair& key_pair() const { return pair_; }

 private:
  ::mls::SignatureKeyPair pair_;
};

// What the group layer needs of the identity layer above it: a signer of
// bindings for the local DID's new leaves, and the resolver that checks every
// member's binding.
struct MemberKeys {
  std::shared_ptr<const MemberBindingSigner> signer;
  std::shared_ptr<const MemberKeyResolver> resolver;
};

// A commit of another member that changes who is in the group.
struct MembershipChange {
  std::string committer_did;
  std::vector<std::string> added_dids;
  std::vector<std::string> removed_dids;
};

// Decides whether the committer may make a membership change (its role grants
// the capability, or the change carries an approved governance action). The
// text of a refusal goes into the CommitProcessingFailed error.
class MembershipAuthoriser {
 public:
  virtual ~MembershipAuthoriser() = default;
  virtual tl::expected<void, std::string> authorise(const MembershipChange& change) const = 0;
};

struct Member {
  std::uint32_t index = 0;
  ::mls::Credential credential;
  util::Bytes encryption_key;
  util::Bytes signature_key;
  ::mls::ExtensionList extensions;  // of the member's leaf node
};

// Creator and joiner configurations. Both keep two past epochs, no padding,
// a sender ratchet window of 5 and forward limit of 1,000, and accept only
// encrypted handshake messages. Both put the ratchet tree into the Welcome
// messages they produce: a joiner is always given no tree of its own.
::mls::GroupConfig creator_config();
::mls::GroupConfig joiner_config();

class QorMlsGroup {
 public:
  QorMlsGroup() = default;
  QorMlsGroup(QorMlsGroup&&) noexcept = default;
  QorMlsGroup& operator=(QorMlsGroup&&) noexcept = default;

  Result<std::uint32_t> own_leaf_index() const;
  Result<std::uint64_t> epoch() const;
  Result<const EagerDropSigner*> signer_key_pair() const;
  Result<::mls::Group*> inner();
  Result<const ::mls::Group*> inner() const;
  Result<std::vector<Member>> members() const;
  Result<util::Bytes> group_id() const;
  // MLS exporter of the current epoch.
  Result<util::SecretBytes> export_secret(std::string_view label, util::ByteView context, std::size_t length) const;
  bool destroyed() const { return destroyed_; }

  // Every entry of the group's MLS storage, brought up to date first: the
  // group state (with its secrets) and the signer. Values hold secrets.
  Result<StorageEntries> storage_entries();

  // Records that the library state changed, so that the storage is rewritten
  // before it is next read.
  void mark_changed() { dirty_ = true; }

  // The resolver every entering leaf is checked with (set at creation, join and load).
  const std::shared_ptr<const MemberKeyResolver>& key_resolver() const { return resolver_; }
  // Without an authoriser, membership commits of other members are refused.
  void set_membership_authoriser(std::shared_ptr<const MembershipAuthoriser> authoriser) {
    authoriser_ = std::move(authoriser);
  }
  const std::shared_ptr<const MembershipAuthoriser>& membership_authoriser() const { return authoriser_; }

 private:
  friend Result<QorMlsGroup> make_group(::mls::Group group, std::unique_ptr<::mls::InMemoryStorage> storage,
                                        EagerDropSigner signer, std::shared_ptr<const MemberKeyResolver> resolver);
  friend Result<void> destroy_group(QorMlsGroup& group);

  std::shared_ptr<const MemberKeyResolver> resolver_;
  std::shared_ptr<const MembershipAuthoriser> authoriser_;

  std::optional<::mls::Group> group_;
  std::unique_ptr<::mls::InMemoryStorage> storage_;
  std::optional<EagerDropSigner> signer_;
  bool destroyed_ = false;
  bool dirty_ = true;
};

// Wraps library state into a live group (used by creation, joining and loading).
Result<QorMlsGroup> make_group(::mls::Group group, std::unique_ptr<::mls::InMemoryStorage> storage,
                               EagerDropSigner signer, std::shared_ptr<const MemberKeyResolver> resolver);

// The QorCredential of an MLS credential, checked to bind `signature_key` to
// its DID through `resolver` (InvalidCredential otherwise).
Result<QorCredential> verified_member_credential(const ::mls::Credential& credential, util::ByteView signature_key,
                                                 const MemberKeyResolver* resolver);

struct AddMemberResult {
  ::mls::MlsMessage commit;
  ::mls::MlsMessage welcome;
  std::optional<::mls::MlsMessage> group_info;
};

struct RemoveMemberResult {
  ::mls::MlsMessage commit;
  std::optional<::mls::MlsMessage> group_info;
};

// A key package with its private keys, the signer, and the private storage
// that holds the secrets a later join needs. Kept together by the caller.
struct KeyPackageMaterial {
  ::mls::KeyPackageBundle bundle;
  EagerDropSigner signer;
  std::unique_ptr<::mls::InMemoryStorage> storage;
};

// The common body of group creation. Each list is used when given.
Result<QorMlsGroup> create_group_inner(const QorCredential& credential,
                                       std::optional<::mls::Capabilities> capabilities,
                                       std::optional<::mls::ExtensionList> group_context_extensions,
                                       std::optional<::mls::ExtensionList> leaf_node_extensions,
                                       const clock::Clock& clock, const MemberKeys& keys);

// Without a key the leaf advertises only the library's default capabilities.
Result<QorMlsGroup> create_group_with_wrapping_key(const QorCredential& credential,
                                                   const std::optional<WrappingKey>& wrapping_key,
                                                   const clock::Clock& clock, const MemberKeys& keys);

// A group bound to its context: the group context carries `context_params`
// (an extension of type 0xFF02, see context_extension.h) and the founding
// leaf the wrapping key.
Result<QorMlsGroup> create_group_with_context_extension(const QorCredential& credential,
                                                        const WrappingKey& wrapping_key,
                                                        ::mls::Extension context_params, const clock::Clock& clock,
                                                        const MemberKeys& keys);

Result<KeyPackageMaterial> generate_key_package_inner(const QorCredential& credential,
                                                      std::optional<::mls::Capabilities> capabilities,
                                                      std::optional<::mls::ExtensionList> leaf_node_extensions,
                                                      const clock::Clock& clock, const MemberBindingSigner& signer);

// A key package able to join context-bound groups (advertises 0xFF01 and 0xFF02).
Result<KeyPackageMaterial> generate_key_package_with_context_params(const QorCredential& credential,
                                                                    const std::optional<WrappingKey>& wrapping_key,
                                                                    const clock::Clock& clock,
                                                                    const MemberBindingSigner& signer);

// Joins from an encoded MLSMessage carrying a Welcome; takes over the storage
// and signer that came with the key package. Every leaf of the tree must
// carry a binding that verifies through `resolver`, and no DID two leaves.
Result<QorMlsGroup> join_group_from_bytes(util::ByteView welcome, std::unique_ptr<::mls::InMemoryStorage> storage,
                                          EagerDropSigner signer, std::shared_ptr<const MemberKeyResolver> resolver);

// Adds one member by a full commit signed by this member, merged at once.
// The key package is checked (signature, suite, structure, lifetime), its
// credential must name `member_did` and bind the leaf's signature key to it,
// and `member_did` must hold no leaf yet.
Result<AddMemberResult> add_member(QorMlsGroup& group, std::string_view member_did,
                                   const ::mls::KeyPackage& key_package, const clock::Clock& clock);

// The key-package checks of add_member that need no group: RFC 9420
// validation, the credential naming `member_did` (any DID when empty) and its
// binding verifying through `resolver`. Lifetime is left to the caller.
Result<QorCredential> check_key_package(const ::mls::KeyPackage& key_package, std::string_view member_did,
                                        const MemberKeyResolver* resolver);

// Removes the member at a leaf by a commit merged at once.
Result<RemoveMemberResult> remove_member(QorMlsGroup& group, std::uint32_t leaf_index);
// Removes every leaf (other than our own) whose credential names `did`, in one
// commit merged at once; MemberNotFound-free: nothing to remove gives no commit.
Result<std::optional<RemoveMemberResult>> remove_member_did(QorMlsGroup& group, std::string_view did);

// Releases the group state, the signer and the storage; final.
Result<void> destroy_group(QorMlsGroup& group);

// Builds an MLS storage from exported entries (a later duplicate key wins).
std::unique_ptr<::mls::InMemoryStorage> storage_from_entries(const StorageEntries& entries);

// Loads the group `group_id` from a storage filled from exported entries,
// after writing the signer into it. The signer must be the group's own.
Result<QorMlsGroup> load_group(std::unique_ptr<::mls::InMemoryStorage> storage, EagerDropSigner signer,
                               util::ByteView group_id, std::shared_ptr<const MemberKeyResolver> resolver);

// Reads one KeyPackage from the front of `bytes` (RFC 9420 encoding); bytes
// after it are not examined.
tl::expected<::mls::KeyPackage, std::string> decode_key_package(util::ByteView bytes);

}  // namespace qor::mls::group
