#pragma once
// All MLS and sender-key cryptography of one local identity: per context the
// MLS group, the sender keys with their anti-replay counters and the queued
// key distributions; per identity the HPKE wrapping key pair and the
// broadcast keys. Shared by every context actor of the identity.
//
// Every per-context operation holds the context's record exclusively from its
// lookup to its return, so the operations of one context never interleave.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"
#include "clock/clock.h"
#include "mls/credential/credential.h"
#include "mls/group/group.h"
#include "protocol/context/context_error.h"
#include "protocol/context/creation_error.h"
#include "protocol/context/group_context_extension.h"
#include "protocol/crypto/access_keys.h"
#include "protocol/crypto/nonce_dedup.h"
#include "protocol/crypto/sender_keys.h"
#include "protocol/envelope/inner.h"
#include "runtime/crypto/hpke_backend.h"
#include "runtime/crypto/mls/backend.h"
#include "runtime/crypto/mls/context_binding.h"
#include "runtime/crypto/mls/context_key.h"
#include "runtime/crypto/mls/crypto_snapshot.h"

namespace qor::runtime::crypto::mls::provider {

using protocol::context::builder::ContextCreationError;
using protocol::context::ContextError;
using protocol::crypto::sender_keys::SenderKey;
using protocol::crypto::sender_keys::SenderKeyStore;
using qor::mls::group::QorMlsGroup;
using qor::mls::group::WrappingKey;

template <class T>
using Result = tl::expected<T, ContextError>;
template <class T>
using CreationResult = tl::expected<T, ContextCreationError>;

// How far above a sender's stored epoch mark a received epoch may lie.
inline constexpr std::uint64_t MAX_EPOCH_ADVANCE = 1000;
// How far below a sender's highest accepted sequence number a late frame of
// the same epoch is still taken (once).
inline constexpr std::uint64_t RECV_REORDER_WINDOW = 1024;
// Management payloads, both directions.
inline constexpr std::size_t MAX_MANAGEMENT_PAYLOAD = 65'536;
inline constexpr std::array<std::uint8_t, 4> MANAGEMENT_MAGIC = {'Q', 'O', 'R', 'M'};
inline constexpr std::string_view LOG_TARGET = "qor_runtime::crypto::mls::provider";

// The provider's per-context record.
struct ContextCryptoState {
  QorMlsGroup group;
  SenderKeyStore sender_key_store;
  std::map<std::string, WrappingKey> member_wrapping_keys;
  // Highest accepted (epoch, sequence) per sender.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> recv_sequence_tracker;
  // Per sender, the sequence numbers of its current epoch below the highest
  // accepted one that have not arrived yet (at most RECV_REORDER_WINDOW
  // below it): each may still arrive once, late. Saved with the record.
  std::map<std::string, std::set<std::uint64_t>> recv_missing;
  // Per sender, the key it used before its latest one, kept so that frames
  // sealed just before the rotation still open (each once): those missing
  // below the highest frame taken under it, and at most RECV_REORDER_WINDOW
  // above it. Replaced at the next rotation; saved with the record.
  struct PreviousSenderKey {
    std::uint64_t epoch = 0;
    SenderKey key;
    std::optional<std::uint64_t> high;  // highest sequence taken under it, if any
    std::set<std::uint64_t> missing;
    std::set<std::uint64_t> taken_above;
  };
  std::map<std::string, PreviousSenderKey> previous_sender_keys;
  SenderKey local_sender_key = SenderKey::generate();
  std::vector<std::pair<std::string, util::Bytes>> pending_sender_key_messages;
  protocol::crypto::sender_keys::key_protocol_verify::NonceDedup nonce_dedup;
  std::uint64_t sender_key_epoch = 1;
  std::uint64_t send_sequence = 0;
  // The receive road's saved per-sender order, exported and restored with
  // the rest of the record (opaque here).
  util::Bytes receive_order;

  explicit ContextCryptoState(QorMlsGroup g) : group(std::move(g)) {}
};

// A read-only view of a record's counters, for callers that report on it.
struct StateSummary {
  std::uint64_t sender_key_epoch = 0;
  std::uint64_t send_sequence = 0;
  std::map<std::string, WrappingKey> member_wrapping_keys;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> recv_sequence_tracker;
  std::size_t pending_messages = 0;
};

struct OpenedEnvelope {
  protocol::envelope::inner::InnerEnvelope envelope;
  std::string sender_did;
};
// A proposal or commit: nothing to deliver.
struct Handshake {};
struct Management {
  std::string sender_did;
  util::Bytes payload;
};
using OpenedMessage = std::variant<OpenedEnvelope, Handshake, Management>;

// The epoch of a group and the DIDs its leaves name (in leaf order, each
// once), read from the group's own tree.
struct GroupFacts {
  std::uint64_t epoch = 0;
  std::vector<std::string> member_dids;
};
Result<GroupFacts> read_group_facts(const QorMlsGroup& group);

// Decides who may change a context group's membership: the runtime answers
// from the context's roles (or an approved governance action).
class MembershipAuthoriser {
 public:
  virtual ~MembershipAuthoriser() = default;
  virtual tl::expected<void, std::string> authorise(const ContextId& id,
                                                    const qor::mls::group::MembershipChange& change) const = 0;
};

struct AddMemberOutput {
  util::Bytes commit;
  util::Bytes welcome;
};
// An empty commit means there is nothing to send; an empty group info that
// the group layer produced none.
struct RemoveMemberOutput {
  util::Bytes commit;
  util::Bytes group_info;
};

class MlsCryptoProvider {
 public:
  // `keys` binds the local DID's new leaves and checks every member's binding;
  // it must be the same the MLS backend was given.
  MlsCryptoProvider(std::string local_did, std::shared_ptr<backend::MlsBackend> mls_backend,
                    std::shared_ptr<hpke_backend::HpkeBackend> hpke_backend,
                    std::shared_ptr<const clock::Clock> clock, qor::mls::group::MemberKeys keys);
  MlsCryptoProvider(const MlsCryptoProvider&) = delete;
  MlsCryptoProvider& operator=(const MlsCryptoProvider&) = delete;

  static std::shared_ptr<MlsCryptoProvider> with_backends(std::string local_did,
                                                          std::shared_ptr<backend::MlsBackend> mls_backend,
                                                          std::shared_ptr<hpke_backend::HpkeBackend> hpke_backend,
                                                          std::shared_ptr<const clock::Clock> clock,
                                                          qor::mls::group::MemberKeys keys);
  // Over a production MLS backend and the production HPKE backend.
  static std::shared_ptr<MlsCryptoProvider> create(std::string local_did, std::shared_ptr<const clock::Clock> clock,
                                                   qor::mls::group::MemberKeys keys);

  // Who may change membership; until one is set, membership commits of other
  // members are refused.
  void set_membership_authoriser(std::shared_ptr<const MembershipAuthoriser> authoriser);

  const std::string& local_did() const { return local_did_; }
  const std::shared_ptr<backend::MlsBackend>& mls_backend() const { return mls_backend_; }
  const std::shared_ptr<hpke_backend::HpkeBackend>& hpke_backend() const { return hpke_backend_; }
  WrappingKey wrapping_public_key() const;

  // Marks a context whose crypto state its actor holds (only words the error
  // for a missing record).
  void set_actor_owned(const ContextId& id, bool owned);

  // Basic facts.
  CreationResult<qor::mls::credential::QorCredential> make_credential() const;
  CreationResult<void> validate_creator_identity() const;
  void init_broadcast_key(const ContextId& id);
  std::optional<SenderKey> broadcast_key(const ContextId& id) const;
  void destroy_mls_group(const ContextId& id);
  Result<std::optional<protocol::context::group_context_extension::QorContextExtension>> group_context_extension(
      const ContextId& id);
  bool has_group(const ContextId& id) const;
  std::optional<StateSummary> summary(const ContextId& id) const;
  Result<GroupFacts> group_facts(const ContextId& id) const;
  // The epoch of the context's group alone (cheaper than its facts).
  Result<std::uint64_t> group_epoch(const ContextId& id) const;
  // The MLS exporter of the group's current epoch: the same bytes at every
  // member for the same epoch, label and context.
  Result<util::SecretBytes> export_secret(const ContextId& id, std::string_view label, util::ByteView context,
                                          std::size_t length) const;

  // Groups and membership.
  CreationResult<void> create_mls_group_with_context(
      const ContextId& id, const protocol::context::group_context_extension::QorContextExtension& params);
  // A context group without a parameter binding (tests and bilateral use).
  CreationResult<void> create_mls_group(const ContextId& id);
  Result<void> install_joined_group(const ContextId& id, QorMlsGroup group);
  // Records the wrapping key each other member's leaf carries (a joiner
  // learns them from the tree, not from key packages); the number recorded.
  Result<std::size_t> adopt_member_wrapping_keys(const ContextId& id);
  Result<AddMemberOutput> add_member(const ContextId& id, std::string_view member_did,
                                     std::optional<util::ByteView> key_package);
  // Removes every leaf naming the DID, in one commit.
  Result<RemoveMemberOutput> remove_member(const ContextId& id, std::string_view member_did);
  Result<util::Bytes> advance_epoch(const ContextId& id);
  Result<void> validate_key_package(std::string_view owner_did, std::optional<util::ByteView> key_package) const;

  // Sealing and opening.
  Result<util::Bytes> seal(const ContextId& id, const protocol::envelope::inner::InnerEnvelope& inner,
                           util::ByteView routing_id, std::uint32_t blob_ttl);
  Result<OpenedMessage> open(const ContextId& id, std::string_view context_id_str, util::ByteView bytes);
  Result<util::Bytes> mls_encrypt_management(const ContextId& id, util::ByteView payload, util::ByteView routing_id,
                                             std::uint32_t blob_ttl);

  // Sender keys.
  CreationResult<void> generate_sender_key(const ContextId& id);
  Result<void> rotate_sender_key(const ContextId& id);
  Result<void> distribute_sender_key(const ContextId& id, std::string_view member_did);
  Result<void> process_incoming_sender_key(const ContextId& id, std::string_view sender_did, util::ByteView message);
  Result<void> remove_member_sender_key(const ContextId& id, std::string_view member_did);
  void destroy_sender_key(const ContextId& id);
  Result<std::vector<std::pair<std::string, util::Bytes>>> drain_pending_sender_key_messages(const ContextId& id);

  // Crypto state: export and restore under anti-replay floors.
  // Empty when the provider holds no record of the context. The bytes hold
  // private keys in the clear.
  Result<util::SecretBytes> export_crypto_state(const ContextId& id);
  // The receive road's per-sender order, kept with the context's record so
  // that it is exported and restored with it. Setting needs the record;
  // reading a context without one gives nothing.
  Result<void> set_receive_order(const ContextId& id, util::Bytes saved);
  std::optional<util::Bytes> receive_order(const ContextId& id) const;
  // Replaces the context's record; empty bytes change nothing. A wrapping
  // pair in the bytes is installed only when its public key is X25519 of its
  // secret; otherwise nothing at all is installed.
  Result<void> restore_crypto_state(const ContextId& id, util::ByteView bytes);
  // Floors a restore must respect: the sender-key epoch marks and receive
  // positions the live state had reached.
  struct RestoreFloors {
    std::vector<std::pair<std::string, std::uint64_t>> sender_key_epochs;
    std::vector<snapshot::RecvPosition> recv_sequence;
    std::uint64_t max_advance = MAX_EPOCH_ADVANCE;
    bool allow_floor_regression = false;
  };
  // restore_crypto_state with the floor checks made on the decoded state
  // before anything of it (the context's record or the identity-wide
  // wrapping pair) is installed: a refused floor installs nothing.
  Result<void> restore_crypto_state_under_floors(const ContextId& id, util::ByteView bytes,
                                                 const RestoreFloors& floors);
  std::vector<std::pair<std::string, std::uint64_t>> export_sender_key_epochs(const ContextId& id) const;
  std::vector<snapshot::RecvPosition> export_recv_sequence_floors(const ContextId& id) const;
  Result<void> validate_and_merge_epoch_floors(const ContextId& id,
                                               const std::vector<std::pair<std::string, std::uint64_t>>& floors,
                                               std::uint64_t max_advance, bool allow_floor_regression);
  Result<void> validate_and_merge_recv_sequence_floors(const ContextId& id,
                                                       const std::vector<snapshot::RecvPosition>& floors,
                                                       bool allow_floor_regression);

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<ContextCryptoState> state;
  };
  // The context's record, held exclusively while this lives.
  struct Held {
    std::shared_ptr<Slot> slot;
    std::unique_lock<std::mutex> lock;
    ContextCryptoState& state() { return *slot->state; }
    bool present() const { return slot && slot->state.has_value(); }
  };
  struct IdHash {
    std::size_t operator()(const ContextId& id) const noexcept;
  };
  static constexpr std::size_t SHARDS = 16;
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<ContextId, std::shared_ptr<Slot>, IdHash> slots;
  };

  // The slot of a context (created empty when `create`), locked.
  Held hold(const ContextId& id, bool create) const;
  // Lookup of an existing record, with the error wording of seal, open and
  // the membership operations when `actor_aware`.
  Result<Held> lookup(const ContextId& id, bool actor_aware) const;
  std::shared_ptr<const util::SecretBytes> wrapping_secret() const;
  // The decoded record and the wrapping pair it carries, checked, installed nowhere.
  struct Decoded;
  Result<Decoded> decode_crypto_state(const ContextId& id, util::ByteView bytes) const;
  void install(const ContextId& id, Decoded decoded);
  // Queues a KeyResponse carrying `key` at `epoch` for one member.
  Result<void> queue_key_response(ContextCryptoState& st, const std::string& ctx_key, const std::string& member_did,
                                  const WrappingKey& member_key, const SenderKey& key, std::uint64_t epoch);

  // The group-layer authoriser of one context, asking the provider's.
  std::shared_ptr<const qor::mls::group::MembershipAuthoriser> group_authoriser(const ContextId& id) const;

  std::string local_did_;
  std::shared_ptr<const clock::Clock> clock_;
  qor::mls::group::MemberKeys keys_;
  mutable std::mutex authoriser_mutex_;
  std::shared_ptr<const MembershipAuthoriser> authoriser_;
  std::shared_ptr<backend::MlsBackend> mls_backend_;
  std::shared_ptr<hpke_backend::HpkeBackend> hpke_backend_;
  mutable std::array<Shard, SHARDS> groups_;

  mutable std::mutex broadcast_mutex_;
  std::unordered_map<ContextId, SenderKey, IdHash> broadcast_keys_;
  mutable std::mutex actor_mutex_;
  std::set<ContextId> actor_owned_contexts_;

  // Swapped whole on restore; readers keep the value they took.
  mutable std::mutex wrapping_mutex_;
  std::shared_ptr<const WrappingKey> wrapping_public_key_;
  std::shared_ptr<const util::SecretBytes> wrapping_secret_key_;

};

}  // namespace qor::runtime::crypto::mls::provider
