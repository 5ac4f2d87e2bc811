#include "runtime/lifecycle/restore.h"

#include <algorithm>

#include "common/log.h"
#include "protocol/context/group_context_extension.h"
#include "runtime/context/handle.h"
#include "runtime/context/state/governance.h"
#include "runtime/executor/asio.h"
#include "runtime/lifecycle/rules.h"

namespace qor::runtime::lifecycle {

namespace asio = boost::asio;
using context::state::ContextSnapshot;
using protocol::context::ContextState;

namespace restore_detail {
constexpr std::string_view TARGET = "qor_runtime::context::lifecycle_helpers";
constexpr std::string_view LABEL = "context restore";

bool is_lower_hex_id(std::string_view id) {
  return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}
}  // namespace restore_detail

Result<void> check_snapshot(std::string_view context_id, ContextSnapshot& s, std::uint64_t now) {
  using E = ContextError;
  // A closed or expired context stays that way: it is never brought back live.
  switch (s.state) {
    case ContextState::Active:
      break;
    case ContextState::Closed:
      return tl::unexpected(E::context_closed());
    case ContextState::Expired:
      return tl::unexpected(E::context_expired());
    default:
      return tl::unexpected(E::invalid_state("restore: snapshot state " +
                                             std::string(protocol::context::to_text(s.state)) + " is not Active"));
  }
  if (s.context_id != context_id)
    return tl::unexpected(E::persistence("restore: snapshot names context '" + s.context_id + "', not '" +
                                         std::string(context_id) + "'"));
  if (!restore_detail::is_lower_hex_id(s.context_id))
    return tl::unexpected(E::persistence("restore: snapshot context id is not 64 lower-case hex digits"));
  if (s.role_state.creator_did.empty())
    return tl::unexpected(E::persistence("restore: snapshot names no creator"));
  if (auto rules = validate_consequence_rules(s.context_params, s.consequence_rules); !rules)
    return tl::unexpected(E::snapshot_import_rejected(rules.error()));
  if (auto ceiling = s.role_state.ceiling.validate_entries(); !ceiling)
    return tl::unexpected(
        E::persistence("restore: persisted context ceiling has a malformed entry: " + ceiling.error().to_string()));
  sanitize_cooldown_until(s.cooldown_until, s.consequence_rules.size(), now, "restore");
  if (s.hard_rate_limit_config)
    if (auto v = s.hard_rate_limit_config->validate(); !v)
      return tl::unexpected(E::persistence("restore: hard-rate-limit config validation failed: " + v.error().to_string()));
  const bool broadcast_mode = s.broadcast.has_value();
  if (s.routing.is_broadcast() != broadcast_mode)
    return tl::unexpected(E::persistence(
        "restore: snapshot routing variant (broadcast=" + std::string(s.routing.is_broadcast() ? "true" : "false") +
        ") contradicts reconstructed mode (broadcast=" + std::string(broadcast_mode ? "true" : "false") +
        ") for context '" + s.context_id + "'"));
  if ((s.context_params.mode == protocol::context::params::ContextMode::Broadcast) != broadcast_mode)
    return tl::unexpected(E::persistence("restore: snapshot mode contradicts its parameters for context '" +
                                         s.context_id + "'"));
  s.next_proposal_seq = std::max<std::uint64_t>(s.next_proposal_seq, s.approved_proposals.size());
  auto no_keys = [](const did::DID&, did::SigningKeyId) { return std::optional<did::PublicKey>{}; };
  if (auto engine = context::state::restore_governance_engine_from_snapshot(s, no_keys); !engine)
    return tl::unexpected(engine.error());
  return {};
}

tl::expected<void, std::string> verify_context_binding(crypto::mls::provider::MlsCryptoProvider& mls,
                                                       const ContextId& id, std::string_view context_id,
                                                       std::string_view creator_did,
                                                       const protocol::context::params::ContextParams& params,
                                                       std::string_view label) {
  const std::string prefix = std::string(label) + ": ";
  auto ext = mls.group_context_extension(id);
  if (!ext) return tl::unexpected(prefix + "cannot read the group's context binding: " + ext.error().to_string());
  if (!*ext) return tl::unexpected(prefix + "the MLS group carries no context binding (extension 0xFF02)");
  auto checked = protocol::context::group_context_extension::verify_against(
      **ext, context_id, did::DID(std::string(creator_did)), params);
  if (!checked) return tl::unexpected(prefix + "the MLS group is bound to another context: " + checked.error().to_string());
  return {};
}

asio::awaitable<Result<void>> SnapshotRestorer::restore(const std::string& owner, ContextSnapshot& snapshot) {
  using E = ContextError;
  const std::string id = snapshot.context_id;
  // 1. The snapshot's own rules, before anything is installed.
  if (auto checked = check_snapshot(id, snapshot, clock_->now_secs()); !checked) co_return checked;
  const bool group = !snapshot.broadcast.has_value();
  auto mls = identities_ ? identities_->provider_of(owner) : nullptr;
  if (group && !mls) co_return tl::unexpected(E::not_initialized("restore: no MLS provider for identity " + owner));
  const ContextId id_bytes = context::context_id_to_bytes(id);

  // 2. The event log: one that cannot be read whole refuses the restore
  //    (never taken for an empty log).
  if (event_log_) {
    auto log = event_log_;
    auto read = [log, id_bytes] { return log->restore_event_log(id_bytes); };
    auto reading = executor::run_blocking(runtime_, std::move(read));
    if (auto restored = co_await std::move(reading); !restored)
      co_return tl::unexpected(E::persistence("restore: the event log of '" + id +
                                              "' cannot be read: " + restored.error().to_string()));
  }
  if (!group) co_return Result<void>{};

  // 3. The MLS state. A provider that already holds the group (a respawn in
  //    the same process) keeps its live state, which is never older than the
  //    stored one; otherwise the stored state goes in under the floors.
  const bool live = mls->has_group(id_bytes);
  if (!live) {
    if (snapshot.mls_crypto_state.empty()) {
      log::warn(restore_detail::TARGET, "restored context has no MLS state; it must reconnect before it can send",
                {{"context_id", id}});
      snapshot.needs_reconnect = true;
      co_return Result<void>{};
    }
    crypto::mls::provider::MlsCryptoProvider::RestoreFloors floors;
    floors.sender_key_epochs = mls->export_sender_key_epochs(id_bytes);
    floors.recv_sequence = mls->export_recv_sequence_floors(id_bytes);
    floors.allow_floor_regression = true;  // live floors win over lower stored ones
    if (auto installed = mls->restore_crypto_state_under_floors(id_bytes, snapshot.mls_crypto_state, floors);
        !installed)
      co_return tl::unexpected(installed.error());
  }
  auto drop = [&] {
    if (live) return;
    mls->destroy_mls_group(id_bytes);
    mls->destroy_sender_key(id_bytes);
  };
  if (auto bound = verify_context_binding(*mls, id_bytes, id, snapshot.role_state.creator_did, snapshot.context_params,
                                          restore_detail::LABEL);
      !bound) {
    drop();
    co_return tl::unexpected(E::persistence(bound.error()));
  }
  // The stored group must have reached the epoch the snapshot recorded.
  auto facts = mls->group_facts(id_bytes);
  if (!facts) {
    drop();
    co_return tl::unexpected(facts.error());
  }
  if (facts->epoch < snapshot.mls_epoch) {
    drop();
    co_return tl::unexpected(E::persistence("restore: the MLS state of '" + id + "' is at epoch " +
                                            std::to_string(facts->epoch) + ", behind the snapshot's epoch " +
                                            std::to_string(snapshot.mls_epoch)));
  }
  snapshot.mls_epoch = facts->epoch;
  if (rights_) rights_->update(id_bytes, snapshot.role_state);
  co_return Result<void>{};
}

}  // namespace qor::runtime::lifecycle
