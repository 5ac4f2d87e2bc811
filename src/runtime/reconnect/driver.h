#pragma once
// The relay-backed driver of a reconnection run and the run itself.
//
// The relays are reached through a `StoredBlobSource`, the context actors
// only through the supervisor. A context's blobs wait in several places: the
// context's shared routing id (commits, key distributions, announcements)
// and the pseudonyms its members announced (ordinary messages go to each
// member's pseudonym); a fetch asks every one of them and fails as a whole
// when any of them fails, so that a context is never reported caught up on a
// partial fetch.
//
// Fetched blobs are handed to the context in the order the MLS group needs
// them: by the epoch they were framed in, within an epoch the ordinary
// messages (in the relays' order) before the commit that closes it. A blob
// the context refuses is offered again after a pass that took a commit.
// Every tier delivers what it fetched; a context's needs-reconnect flag is
// cleared only after its tier succeeded.
#include "runtime/reconnect/coordinator.h"
#include "runtime/reconnect/snapshot.h"

#include "runtime/actor/time.h"
#include "runtime/lifecycle/handlers.h"
#include "runtime/supervisor/supervisor.h"

#include "bytes/secret_bytes.h"
#include "protocol/envelope/outer.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qor::transport::native {
class NativeRelayAdapter;
}

namespace qor::runtime::reconnect {

inline constexpr std::string_view DRIVER_TARGET = "qor_ffi_common::reconnect";
// Relay catch-up starts this long before the last contact.
inline constexpr std::uint64_t CATCH_UP_SLACK_SECS = 5;
inline constexpr std::uint64_t WELCOME_TIMEOUT_SECS = 30;

using RoutingId = std::array<std::uint8_t, 32>;
using protocol::envelope::outer::OuterEnvelope;

// Where the relays' stored blobs are read.
class StoredBlobSource {
 public:
  virtual ~StoredBlobSource() = default;
  // The envelopes stored under the routing id after `since_secs` (all when
  // absent), in the relay's order; or the transport error's text.
  virtual boost::asio::awaitable<tl::expected<std::vector<OuterEnvelope>, std::string>> query(
      const RoutingId& routing_id, std::optional<std::uint64_t> since_secs) = 0;
};

// Over one relay connection, page after page; its blocking queries run on
// the runtime's blocking pool. The connection must not hold a live
// subscription of the routing id (the relay's answer would flow into that
// subscription): such a query fails rather than come back empty.
class AdapterBlobSource final : public StoredBlobSource {
 public:
  static constexpr std::uint32_t PAGE = 100;
  static constexpr std::size_t MAX_PAGES = 100;
  AdapterBlobSource(std::shared_ptr<transport::native::NativeRelayAdapter> adapter, executor::Runtime& runtime)
      : adapter_(std::move(adapter)), runtime_(&runtime) {}
  boost::asio::awaitable<tl::expected<std::vector<OuterEnvelope>, std::string>> query(
      const RoutingId& routing_id, std::optional<std::uint64_t> since_secs) override;

 private:
  std::shared_ptr<transport::native::NativeRelayAdapter> adapter_;
  executor::Runtime* runtime_;
};

// The MLS epoch a sealed blob was framed in and whether it is a commit;
// nothing when the blob carries no MLS group message.
struct FrameInfo {
  std::uint64_t epoch = 0;
  bool commit = false;
};
std::optional<FrameInfo> frame_info(util::ByteView encrypted_blob);

// De-duplicates (first occurrence wins) and puts the blobs in delivery order.
std::vector<BufferedMessage> delivery_order(std::vector<BufferedMessage> messages);

struct DriverConfig {
  std::string identity_did;  // must be held by this instance and own every context of the run
  std::shared_ptr<supervisor::Supervisor> supervisor;
  std::shared_ptr<StoredBlobSource> relay;
  util::SecretBytes signing_key;  // the identity's Ed25519 seed, wiped when the driver goes
  std::shared_ptr<actor::TimeSource> time;  // the tier-3 time limit; default the steady clock
  std::uint64_t welcome_timeout_secs = WELCOME_TIMEOUT_SECS;
  days_offline::CreatorKeyResolver snapshot_keys;  // none: no relay snapshot can be verified
};

class RelayActorSyncDriver final : public SyncPhaseDriver {
 public:
  explicit RelayActorSyncDriver(DriverConfig config);

  boost::asio::awaitable<SyncResult<std::vector<BufferedMessage>>> relay_catch_up(
      std::string context_id, std::uint64_t last_contact_secs) override;
  boost::asio::awaitable<SyncResult<std::optional<std::uint64_t>>> local_epoch(std::string context_id) override;
  SyncResult<std::optional<std::uint64_t>> observed_target_epoch(
      const std::vector<BufferedMessage>& messages) override;
  boost::asio::awaitable<EpochCatchUpState> epoch_reconciliation(std::string context_id, std::uint64_t local_epoch,
                                                                  std::uint64_t target_epoch,
                                                                  const std::vector<BufferedMessage>& messages,
                                                                  const SyncPolicy& policy) override;
  boost::asio::awaitable<SyncResult<std::pair<std::vector<SyncEvent>, std::uint64_t>>> event_log_sync(
      std::string context_id) override;
  boost::asio::awaitable<void> sender_key_reacquire(std::string context_id, const SyncPolicy& policy,
                                                    const std::vector<BufferedMessage>& messages) override;
  boost::asio::awaitable<SyncResult<bool>> mls_update(std::string context_id) override;
  std::uint64_t delivered(std::string_view context_id) const override;

  // The days-offline step: everything stored since shortly before the last
  // contact, delivered; caught up only when the context reached every epoch
  // the fetched blobs show and, when the relay holds a snapshot of the
  // context, the snapshot checks out and the context reached its epoch (the
  // checked snapshot is kept: `snapshot`).
  boost::asio::awaitable<SyncOutcome> run_extended(std::string context_id, std::uint64_t last_contact_secs);
  // The weeks-offline step: everything the relays hold for the context,
  // delivered within the time limit; reset only when the context reached
  // every epoch the fetched blobs show.
  boost::asio::awaitable<SyncOutcome> run_long(std::string context_id);

  const std::optional<days_offline::ContextSnapshot>& snapshot(std::string_view context_id) const;

  boost::asio::awaitable<lifecycle::Result<void>> clear_needs_reconnect(std::string context_id);
  boost::asio::awaitable<lifecycle::Result<lifecycle::RelayView>> relay_view(std::string context_id);

 private:
  // Fetches every place the context's blobs wait.
  boost::asio::awaitable<tl::expected<std::vector<BufferedMessage>, std::string>> fetch(
      const std::string& context_id, const lifecycle::RelayView& view, std::optional<std::uint64_t> since);
  // Hands one blob to the context; true when taken.
  boost::asio::awaitable<bool> deliver(const std::string& context_id, const BufferedMessage& m, std::string_view why);
  // Passes over the blobs not taken yet, in order; a pass goes on only while
  // the last one took a commit and a commit is left, and stops offering
  // commits once `max_commits` were taken. The number of commits taken.
  boost::asio::awaitable<std::uint64_t> deliver_passes(const std::string& context_id,
                                                       const std::vector<BufferedMessage>& messages,
                                                       std::uint64_t max_commits, std::string_view why);
  // Delivers everything stored since `since`, then checks the epoch the
  // context reached against what the blobs (and `floor`) show.
  boost::asio::awaitable<SyncOutcome> deliver_everything(std::string context_id, std::optional<std::uint64_t> since,
                                                         std::string_view failure_prefix,
                                                         std::optional<std::uint64_t> floor = std::nullopt);
  // The newest stored blob of the shared routing id that reads as a snapshot.
  boost::asio::awaitable<tl::expected<std::optional<util::Bytes>, std::string>> find_snapshot(
      const lifecycle::RelayView& view);

  DriverConfig config_;
  // Per context, the blob ids the context took during this run.
  std::map<std::string, std::set<std::string>, std::less<>> taken_;
  std::map<std::string, std::optional<days_offline::ContextSnapshot>, std::less<>> snapshots_;
};

struct ContextReconnectResult {
  std::string context_id;
  std::string tier;
  std::string outcome;
  std::string reason;  // why a context failed; empty otherwise
  std::uint64_t epochs_caught_up = 0;
  std::uint64_t events_recovered = 0;
  std::uint64_t equivocations_detected = 0;
  bool mls_update_issued = false;
  bool needs_reconnect_cleared = false;
  std::uint64_t blobs_delivered = 0;
  std::optional<days_offline::ContextSnapshot> snapshot;  // the checked relay snapshot (days offline)
};

struct ReconnectReport {
  std::vector<ContextReconnectResult> contexts;
  std::uint64_t messages_drained = 0;
  std::uint64_t messages_discarded = 0;
  std::uint64_t total_duration_ms = 0;
};

// Called after each context with its id: (messages drained, messages discarded).
using DrainHook = std::function<boost::asio::awaitable<std::pair<std::uint64_t, std::uint64_t>>(std::string)>;

struct ReconnectRequest {
  std::vector<std::string> context_ids;
  SyncPolicy policy;
  std::map<std::string, std::uint64_t, std::less<>> last_relay_contacts;  // Unix seconds
  std::uint64_t now_secs = 0;
};

boost::asio::awaitable<ReconnectReport> reconnect_contexts(DriverConfig config, ReconnectRequest request,
                                                           DrainHook drain);
boost::asio::awaitable<ReconnectReport> reconnect_contexts_no_drain(DriverConfig config, ReconnectRequest request);

}  // namespace qor::runtime::reconnect
