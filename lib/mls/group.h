#pragma once
// Group state: creating a group, joining from a Welcome, proposals, creating
// and processing commits, application messages, past-epoch decryption, the
// exporter, and saving the state through a Storage.
#include <deque>
#include <memory>
#include <optional>
#include <variant>

#include "mls/common.h"
#include "mls/framing.h"
#include "mls/key_schedule.h"
#include "mls/ratchet_tree.h"
#include "mls/secret_tree.h"
#include "mls/storage.h"
#include "mls/treekem.h"

namespace mls {

struct GroupConfig {
  RatchetConfig ratchet;
  // Send proposals and commits as PrivateMessages, and refuse PublicMessage handshakes.
  bool encrypt_handshake = true;
  bool require_encrypted_handshake = false;
  std::size_t padding = 0;
  // Epochs before the current one whose application messages can still be read.
  std::uint32_t past_epochs = 2;
  // Put the ratchet tree into the Welcome's GroupInfo.
  bool ratchet_tree_extension = true;
  void encode(tls::Writer& w) const;
  static GroupConfig decode(tls::Reader& r);
};

struct Member {
  LeafIndex index = 0;
  Credential credential;
  Bytes encryption_key;
  Bytes signature_key;
  const LeafNode* leaf = nullptr;  // valid until the group changes
};

struct CachedProposal {
  Bytes ref;
  Proposal proposal;
  LeafIndex sender = 0;
};

struct GroupState;

// A commit checked and applied to a copy of the group; merged on request.
struct StagedCommit {
  std::shared_ptr<GroupState> next;
  std::vector<Proposal> proposals;  // in commit order, references resolved
  bool removes_self = false;
};

struct ApplicationData {
  Bytes data;
};
struct ReceivedProposal {
  Proposal proposal;
  Bytes ref;
};

struct ProcessedMessage {
  std::uint64_t epoch = 0;
  LeafIndex sender = 0;
  Credential credential;
  Bytes authenticated_data;
  std::variant<ApplicationData, ReceivedProposal, StagedCommit> content;
};

struct CommitResult {
  MlsMessage commit;
  std::optional<MlsMessage> welcome;
  MlsMessage group_info;
};

struct CommitOptions {
  std::vector<Proposal> proposals;  // sent by value
  // New leaf content for the committer (extensions, capabilities); the current ones when unset.
  std::optional<LeafNodeOptions> leaf;
  // Also commit proposals received earlier in this epoch (by reference).
  bool include_cached = true;
};

class Group {
 public:
  Group();
  ~Group();
  Group(Group&&) noexcept;
  Group& operator=(Group&&) noexcept;

  // A one-member group; an empty group id draws 16 random bytes.
  static Result<Group> create(const CipherSuite& suite, Bytes group_id, Credential credential,
                              const SignatureKeyPair& signer, const LeafNodeOptions& leaf,
                              ExtensionList group_context_extensions, GroupConfig config = {});
  // Joins from a Welcome. The ratchet tree comes from the Welcome's extension unless given.
  static Result<Group> join(const Welcome& welcome, const KeyPackageBundle& key_package,
                            std::optional<RatchetTree> tree = std::nullopt, GroupConfig config = {});
  // Finds the key package among the Welcome's recipients in storage, joins, and
  // deletes the used key package from storage.
  static Result<Group> join_from_storage(const Welcome& welcome, Storage& storage, GroupConfig config = {});

  const CipherSuite& cipher_suite() const;
  const Bytes& group_id() const;
  std::uint64_t epoch() const;
  LeafIndex own_leaf() const;
  const GroupContext& group_context() const;
  const RatchetTree& tree() const;
  const GroupConfig& config() const;
  std::vector<Member> members() const;
  bool active() const;
  Bytes epoch_authenticator() const;
  Result<SecretBytes> export_secret(std::string_view label, ByteView context, std::size_t length) const;

  // Proposals sent as standalone messages; they are cached for our next commit.
  Result<MlsMessage> propose(Proposal proposal, ByteView authenticated_data = {});
  // A leaf-node update proposal with a fresh encryption key.
  Result<MlsMessage> propose_update(const LeafNodeOptions& leaf);

  // Creates a commit with an UpdatePath; it is applied by merge_pending_commit.
  Result<CommitResult> commit(const CommitOptions& options);
  bool has_pending_commit() const;
  Result<void> merge_pending_commit();
  void discard_pending_commit();

  Result<MlsMessage> encrypt_application(ByteView plaintext, ByteView authenticated_data = {});
  // Verifies and decrypts a PublicMessage or PrivateMessage of this group. A
  // commit comes back staged; `now` (seconds) enables lifetime checks on added key packages.
  Result<ProcessedMessage> process(const MlsMessage& message, std::optional<std::uint64_t> now = std::nullopt);
  Result<void> merge_staged_commit(StagedCommit staged);
  void clear_proposal_cache();
  GroupInfo group_info() const;

  // The whole state, secrets included, in a wiping buffer.
  SecretBytes serialize() const;
  static Result<Group> deserialize(ByteView data);
  Result<void> save(Storage& storage) const;
  static Result<Group> load(const Storage& storage, ByteView group_id);
  static Bytes storage_key(ByteView group_id);

  // The signature key that leaf `leaf` had in `epoch` (the current one or a
  // kept past one), or nothing when that epoch is not kept or the leaf was
  // blank. Lets a reader of a late message tell whether the leaf still holds
  // the same member.
  std::optional<Bytes> signature_key_at(std::uint64_t epoch, LeafIndex leaf) const;

 private:
  explicit Group(std::unique_ptr<GroupState> state);
  std::unique_ptr<GroupState> state_;
};

// The ratchet tree the group will have once `staged` is merged (nullptr when empty),
// for checks an application makes before merging.
const RatchetTree* staged_tree(const StagedCommit& staged);

// Keeps a key package's private keys in storage for a later join_from_storage.
Result<void> store_key_package(Storage& storage, const CipherSuite& suite, const KeyPackageBundle& bundle);

}  // namespace mls
