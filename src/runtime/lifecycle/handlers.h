#pragma once
// The lifecycle family as a context's actor serves it: admitting a member
// (MLS add with commit and Welcome), removing one or leaving, advancing the
// epoch, and handing out what the context owes its members (the commits of
// its membership changes and the sender keys rotated after them).
//
// Every change is checked before anything is touched, and a membership
// change stands only once its event-log leaf and its fail-closed snapshot
// are written; otherwise it is undone, the MLS leaf included. Blobs that
// cannot be handed to the transport stay queued for the context and go out
// first on its next delivery.
#include <deque>
#include <optional>
#include <vector>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/actor/deps.h"
#include "runtime/context/persistence/event_log_provider.h"
#include "runtime/lifecycle/rights.h"
#include "runtime/lifecycle/services.h"

namespace qor::runtime::lifecycle {

// Operations of the family, by the name a forwarded command carries.
inline constexpr std::string_view OP_ADD_MEMBER = "add_member";
inline constexpr std::string_view OP_LEAVE = "leave_context";
inline constexpr std::string_view OP_ISSUE_MLS_UPDATE = "issue_mls_update";
inline constexpr std::string_view OP_DELIVER_PENDING = "deliver_pending";
inline constexpr std::string_view OP_GENERATE_ACCESS_KEY = "generate_context_access_key";
inline constexpr std::string_view OP_REVOKE_ACCESS_KEY = "revoke_context_access_key";
inline constexpr std::string_view OP_RESTORE_ACCESS_KEY = "restore_context_access_key";
inline constexpr std::string_view OP_CLEAR_NEEDS_RECONNECT = "clear_needs_reconnect";
inline constexpr std::string_view OP_SHUTDOWN_SELF = "shutdown_self";
inline constexpr std::string_view OP_RELAY_VIEW = "relay_view";
inline constexpr std::string_view OP_APPLY_GROUP_CHANGE = "apply_group_change";
// Creation, import and restore belong to the supervisor; one that reaches an
// actor finds the context already live.
inline constexpr std::string_view OP_CREATE_CONTEXT = "CreateContext";
inline constexpr std::string_view OP_IMPORT_CONTEXT = "ImportContext";
inline constexpr std::string_view OP_RESTORE_CONTEXT = "RestoreContext";

// Key distributions and commits live on the relays for 5 minutes.
inline constexpr std::uint32_t CONTEXT_BLOB_TTL_SECS = 300;

struct AddMemberReply {
  util::Bytes commit;
  util::Bytes welcome;
  std::uint64_t epoch = 0;
  std::uint64_t member_count = 0;
};
struct AddMemberRequest {
  std::string adder_did;  // must be the identity the context runs as, holding member:invite
  std::string member_did;
  util::Bytes key_package;
  actor::Reply<AddMemberReply> reply;
};
struct LeaveRequest {
  std::string caller_did;  // must be the identity the context runs as
  std::string member_did;  // the caller itself, or a member it may remove (member:remove)
  actor::Reply<void> reply;
};
struct MlsUpdateRequest {
  actor::Reply<util::Bytes> reply;
};
// How many queued blobs went out and how many stay queued.
struct DeliveryReport {
  std::size_t delivered = 0;
  std::size_t queued = 0;
};
struct DeliverPendingRequest {
  actor::Reply<DeliveryReport> reply;
};
// Access keys are the admin's to hand out and take back: the caller must be
// the identity the context runs as and hold context:close.
struct AccessKeyRequest {
  std::string caller_did;
  std::string member_did;
  actor::Reply<void> reply;
};
// Where the context's stored blobs wait on the relays, and the epoch its MLS
// group is at: what a catch-up after time offline needs to know.
struct RelayView {
  std::string owner_did;                // the identity the context runs as
  RoutingId shared{};                   // commits, key distributions and announcements
  std::vector<RoutingId> pseudonyms;    // the local pseudonym first, then every announced one
  std::optional<std::uint64_t> mls_epoch;  // absent for a broadcast context or one without a group
  std::optional<std::uint64_t> event_count;  // the events of the context's whole history, when its log is kept
};
struct RelayViewRequest {
  actor::Reply<RelayView> reply;
};
// What another member's commit changed here: the members it brought in and
// took out, and the epoch the group is at now. `self_removed` when the
// commit took this instance's own identity out of the group.
struct GroupChange {
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::uint64_t epoch = 0;
  bool self_removed = false;
  bool changed() const { return !added.empty() || !removed.empty() || self_removed; }
};
struct GroupChangeRequest {
  actor::Reply<GroupChange> reply;
};
// Clear needs-reconnect, shut down the context's keys, and the refusals of
// create/import/restore: no input but the reply.
struct PlainRequest {
  actor::Reply<void> reply;
};

// Sets every member's access key to the one derived from the group's MLS
// exporter of its current epoch, so that every member holds the same key for
// each member (a key made at random by one instance could never be used by
// another to wrap content for that member). Run where a member enters: at
// the admission on the inviter's side and at the join on the joiner's, which
// share that epoch. Nothing is changed when a key cannot be derived.
Result<void> derive_member_access_keys(const crypto::mls::provider::MlsCryptoProvider& mls, const ContextId& id,
                                       const std::string& context_id,
                                       const protocol::context::membership::MembershipState& members,
                                       protocol::crypto::access_keys::AccessKeyStore& store);

// The forwarded lifecycle command for a request (the payload travels shared).
template <class Request>
actor::LifecycleCommand lifecycle_command(std::string_view operation, std::string context_id, Request request);

// Blobs of each context not yet handed to the transport, oldest first.
class Outbox {
 public:
  void push(const std::string& context_id, ContextBlob blob);
  // Hands every queued blob of the context to `sink`, in order; the ones it
  // refuses stay queued.
  DeliveryReport flush(const std::string& context_id, ContextBlobSink* sink);
  std::size_t queued(const std::string& context_id) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::deque<ContextBlob>, std::less<>> queues_;
};

struct LifecycleServices {
  std::shared_ptr<Identities> identities;
  std::shared_ptr<context::persistence::ContextEventLogProvider> event_log;
  std::shared_ptr<ContextBlobSink> blobs;  // none: everything stays queued
  std::shared_ptr<MembershipRights> rights;  // kept current after every membership change
};

class LifecycleHandlers final : public actor::FamilyHandlers {
 public:
  explicit LifecycleHandlers(LifecycleServices services)
      : services_(std::move(services)), outbox_(std::make_shared<Outbox>()) {}

  boost::asio::awaitable<actor::HandlerOutcome> lifecycle(actor::PerContextState& s, const actor::ActorDeps& deps,
                                                          actor::lifecycle::Forwarded c) override;

  const std::shared_ptr<Outbox>& outbox() const { return outbox_; }

  // Whether the context's MLS group moved (a commit of another member was
  // merged) since its membership was last brought in line with it.
  bool group_moved(const actor::PerContextState& s) const;
  // Brings the context's members in line with its MLS group after a commit
  // of another member: members the group brought in get the "member" role
  // and this member's sender key, members it took out lose their role,
  // access key and pseudonym (and this member rotates its sender key, which
  // they knew), every access key is derived again for the new epoch, the
  // event log records each change and the snapshot is written. The group
  // has already moved, so nothing here is undone: a failed write is logged
  // and the state stays changed for the next one.
  boost::asio::awaitable<Result<GroupChange>> apply_group_change(actor::PerContextState& s,
                                                                 const actor::ActorDeps& deps);

  // Drains the context's queued sender-key distributions from its MLS
  // provider, seals each as a management message and hands it, after
  // whatever was queued before, to the transport.
  DeliveryReport drain_and_deliver_sender_keys(const actor::PerContextState& s);

 private:
  boost::asio::awaitable<actor::HandlerOutcome> add_member(actor::PerContextState& s, const actor::ActorDeps& deps,
                                                           AddMemberRequest& r);
  boost::asio::awaitable<actor::HandlerOutcome> leave(actor::PerContextState& s, const actor::ActorDeps& deps,
                                                      LeaveRequest& r);
  actor::HandlerOutcome issue_mls_update(actor::PerContextState& s, MlsUpdateRequest& r);
  actor::HandlerOutcome relay_view(actor::PerContextState& s, RelayViewRequest& r);
  actor::HandlerOutcome access_key(actor::PerContextState& s, const actor::ActorDeps& deps, std::string_view op,
                                   AccessKeyRequest& r);
  boost::asio::awaitable<actor::HandlerOutcome> shutdown_self(actor::PerContextState& s, const actor::ActorDeps& deps,
                                                              PlainRequest& r);

  LifecycleServices services_;
  std::shared_ptr<Outbox> outbox_;
  // Per context, the MLS epoch its members were last brought in line with.
  mutable std::mutex aligned_mu_;
  std::map<std::string, std::uint64_t, std::less<>> aligned_epoch_;
};

// ---------------------------------------------------------------- template

template <class Request>
actor::LifecycleCommand lifecycle_command(std::string_view operation, std::string context_id, Request request) {
  auto shared = std::make_shared<Request>(std::move(request));
  actor::lifecycle::Forwarded f;
  f.operation = std::string(operation);
  f.context_id = std::move(context_id);
  f.payload = shared;
  f.refuse = [shared](ContextError e) { shared->reply.send(tl::unexpected(std::move(e))); };
  return actor::LifecycleCommand{std::move(f)};
}

}  // namespace qor::runtime::lifecycle
