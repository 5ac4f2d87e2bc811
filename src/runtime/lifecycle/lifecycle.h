#pragma once
// The main road of a context's life on one instance: creating it, inviting a
// member (the MLS add inside the context's actor, then the signed bundle
// sealed to the invitee), joining from a sealed invitation, leaving, and
// restoring after a restart (through the supervisor, with the checks of
// restore.h).
//
// Every operation acts only for an identity this instance holds; its keys
// stay in custody (the bundle is signed and the invitation opened there).
// Each road checks everything it can before it changes anything, and a
// failure after its first change undoes what it did: the MLS group, the
// sender key, the event log, the stored snapshot, the consumed key package's
// group. Creation and joining run one at a time.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mls/credential/binding.h"
#include "runtime/actor/time.h"
#include "runtime/context/persistence/event_log_provider.h"
#include "runtime/lifecycle/handlers.h"
#include "runtime/lifecycle/sealed_invitation.h"
#include "runtime/lifecycle/services.h"
#include "runtime/supervisor/supervisor.h"

namespace qor::runtime::lifecycle {

using context::state::RoutingPseudonym;

struct CreateRequest {
  std::string creator_did;  // an identity held here
  protocol::context::params::ContextParams params;
  std::optional<std::string> context_id;  // 64 lower-case hex digits; none: fresh random
  std::optional<RoutingPseudonym> local_pseudonym;  // required for an encrypted context
};

struct InviteRequest {
  std::string context_id;
  std::string inviter_did;  // an identity held here, the one the context runs as
  std::string invitee_did;
  util::Bytes invitee_key_package;
  std::vector<std::string> relay_urls;
};
struct InviteOutcome {
  SealedInvitation invitation;
  bool delivered = false;  // stored on the relays; otherwise the caller hands it over
};

struct JoinRequest {
  std::string joiner_did;  // an identity held here
  SealedInvitation invitation;
  std::string reservation_id;  // of the key package the invitation was made for
  std::optional<RoutingPseudonym> local_pseudonym;
};

struct LifecycleConfig {
  std::shared_ptr<supervisor::Supervisor> supervisor;  // required
  std::shared_ptr<Identities> identities;              // required
  std::shared_ptr<context::persistence::ContextEventLogProvider> event_log;  // required
  std::shared_ptr<store::ContextPersistence> persistence;                     // the supervisor's; none: memory only
  std::shared_ptr<const qor::mls::credential::MemberKeyResolver> resolver;   // #active keys of any DID
  std::shared_ptr<BlobSink> invitations;  // relay storage of sealed invitations; none: never stored
  std::shared_ptr<const clock::Clock> clock;
  std::shared_ptr<actor::TimeSource> time;  // budgets; default the steady clock
  std::shared_ptr<MembershipRights> rights;  // none: not kept
};

inline constexpr actor::Millis CUSTODY_BUDGET{30'000};
inline constexpr actor::Millis JOIN_BUDGET{30'000};

class Lifecycle {
 public:
  explicit Lifecycle(LifecycleConfig config);

  boost::asio::awaitable<Result<actor::ContextHandle>> create_context(CreateRequest request);
  boost::asio::awaitable<Result<InviteOutcome>> invite_member(InviteRequest request);
  boost::asio::awaitable<Result<actor::ContextHandle>> join_from_welcome(JoinRequest request);
  boost::asio::awaitable<Result<void>> leave_context(std::string context_id, std::string caller_did,
                                                     std::string member_did);
  // Every stored Active context brought back as its owner; the ids that
  // could not be, with their errors.
  struct RestoreReport {
    std::vector<std::string> restored;
    std::vector<std::pair<std::string, ContextError>> failed;
  };
  boost::asio::awaitable<Result<RestoreReport>> restore_all();

  const LifecycleConfig& config() const { return config_; }

 private:
  boost::asio::awaitable<Result<void>> compensate_add(const std::string& context_id, const std::string& inviter,
                                                      const std::string& invitee, const ContextError& cause);

  LifecycleConfig config_;
  supervisor::AsyncMutex lock_;
};

}  // namespace qor::runtime::lifecycle
