#pragma once
// Bringing a stored context back: the snapshot is checked (and sanitised)
// before anything is installed, then the event log is read back (a log that
// cannot be read refuses the restore), then the MLS state is put in the
// owner's provider under the anti-replay floors and the group is checked
// against the context it claims to hold. A group that fails the check is
// removed again. The supervisor calls this for every restore and respawn.
#include <memory>

#include "clock/clock.h"
#include "runtime/context/persistence/event_log_provider.h"
#include "runtime/executor/runtime.h"
#include "runtime/lifecycle/rights.h"
#include "runtime/lifecycle/services.h"
#include "runtime/supervisor/restorer.h"

namespace qor::runtime::lifecycle {

// The snapshot's own rules, checked in place: an Active context of this id,
// valid consequence rules, ceiling and rate-limit configuration, routing
// that fits the mode, a governance engine that can be rebuilt; cooldowns
// beyond the horizon clamped, cooldowns of missing rules dropped, the
// proposal sequence raised to the approved count.
Result<void> check_snapshot(std::string_view context_id, context::state::ContextSnapshot& snapshot, std::uint64_t now);

// The group-context binding of the context's group in `mls` against the
// context: its id, creator, mode, governance and ceiling. `label` opens the
// refusal text.
tl::expected<void, std::string> verify_context_binding(crypto::mls::provider::MlsCryptoProvider& mls,
                                                       const ContextId& id, std::string_view context_id,
                                                       std::string_view creator_did,
                                                       const protocol::context::params::ContextParams& params,
                                                       std::string_view label);

class SnapshotRestorer final : public supervisor::ContextRestorer {
 public:
  SnapshotRestorer(executor::Runtime& runtime, std::shared_ptr<Identities> identities,
                   std::shared_ptr<context::persistence::ContextEventLogProvider> event_log,
                   std::shared_ptr<const clock::Clock> clock, std::shared_ptr<MembershipRights> rights = nullptr)
      : runtime_(runtime),
        identities_(std::move(identities)),
        event_log_(std::move(event_log)),
        clock_(std::move(clock)),
        rights_(std::move(rights)) {}

  boost::asio::awaitable<Result<void>> restore(const std::string& owner_did,
                                               context::state::ContextSnapshot& snapshot) override;

 private:
  executor::Runtime& runtime_;
  std::shared_ptr<Identities> identities_;
  std::shared_ptr<context::persistence::ContextEventLogProvider> event_log_;
  std::shared_ptr<const clock::Clock> clock_;
  std::shared_ptr<MembershipRights> rights_;
};

}  // namespace qor::runtime::lifecycle
