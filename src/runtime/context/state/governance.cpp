#include "runtime/context/state/governance.h"

#include <algorithm>

#include "common/log.h"
#include "protocol/sync/sync_error.h"

namespace qor::runtime::context::state {

namespace params = protocol::context::params;
using protocol::context::builder::ContextCreationError;

tl::expected<void, ContextCreationError> validate_governance_model(const params::GovernanceModel& model) {
  auto refuse = [](std::string detail) -> tl::expected<void, ContextCreationError> {
    return tl::unexpected(ContextCreationError::creation_failed(std::move(detail)));
  };
  if (const auto* m = std::get_if<params::governance::Majority>(&model)) {
    if (m->eligible_voters.empty()) return refuse("Majority governance requires non-empty eligible_voters");
  } else if (const auto* u = std::get_if<params::governance::Unanimity>(&model)) {
    if (u->eligible_voters.empty()) return refuse("Unanimity governance requires non-empty eligible_voters");
  } else if (const auto* t = std::get_if<params::governance::Threshold>(&model)) {
    if (t->signers.empty()) return refuse("Threshold governance requires non-empty signers");
    if (t->threshold == 0) return refuse("Threshold governance requires threshold >= 1");
    if (t->threshold > t->signers.size()) {
      return refuse("Threshold " + std::to_string(t->threshold) + " exceeds number of signers " +
                    std::to_string(t->signers.size()));
    }
  }
  return {};
}

namespace {

namespace gov = protocol::context::governance;

gov::GovernanceModelConfig default_config(const params::GovernanceModel& model, const did::DID& admin) {
  if (std::holds_alternative<params::governance::Threshold>(model)) {
    const auto& t = std::get<params::governance::Threshold>(model);
    return gov::GovernanceModelConfig::Threshold{t.signers, t.threshold, DEFAULT_THRESHOLD_WINDOW_SECS};
  }
  if (std::holds_alternative<params::governance::Majority>(model)) {
    return gov::GovernanceModelConfig::Majority{DEFAULT_MAJORITY_WINDOW_SECS, DEFAULT_MAJORITY_MIN_PARTICIPATION_BPS};
  }
  if (std::holds_alternative<params::governance::Unanimity>(model)) {
    return gov::GovernanceModelConfig::Unanimity{DEFAULT_UNANIMITY_WINDOW_SECS};
  }
  return gov::GovernanceModelConfig::SingleAdmin{admin};
}

std::vector<did::DID> model_voters(const params::GovernanceModel& model) {
  if (const auto* m = std::get_if<params::governance::Majority>(&model)) return m->eligible_voters;
  if (const auto* u = std::get_if<params::governance::Unanimity>(&model)) return u->eligible_voters;
  return {};
}

std::vector<did::DID> sorted_member_dids(const ContextSnapshot& s) {
  std::vector<did::DID> out;
  for (const auto& [did, info] : s.membership.members()) out.push_back(did::DID::from(did));
  std::sort(out.begin(), out.end(), [](const did::DID& a, const did::DID& b) { return a.as_str() < b.as_str(); });
  return out;
}

did::DID fallback_admin(const ContextSnapshot& s) {
  std::optional<std::string> best;
  for (const auto& [did, info] : s.membership.members()) {
    if (info.role_name == "admin" && (!best || did < *best)) best = did;
  }
  return did::DID::from(best ? *best : std::string(UNKNOWN_ADMIN_DID));
}

}  // namespace

tl::expected<EngineBox, ContextCreationError> create_governance_engine(const params::GovernanceModel& model,
                                                                       const did::DID& admin,
                                                                       gov::KeyResolver key_resolver) {
  auto engine = gov::build_engine(default_config(model, admin), model_voters(model), std::move(key_resolver));
  if (!engine) return tl::unexpected(ContextCreationError::creation_failed(engine.error().message()));
  return std::move(*engine);
}

tl::expected<EngineBox, protocol::context::ContextError> restore_governance_engine_from_snapshot(
    const ContextSnapshot& snapshot, gov::KeyResolver key_resolver,
    const std::optional<gov::GovernanceEngineState>& saved) {
  using protocol::context::ContextError;
  const auto& model = snapshot.context_params.governance;
  gov::GovernanceModelConfig config;
  std::vector<did::DID> voters;
  if (snapshot.governance_model_config) {
    config = *snapshot.governance_model_config;
    const bool same_model = (std::holds_alternative<gov::model_config::Majority>(config) &&
                             std::holds_alternative<params::governance::Majority>(model)) ||
                            (std::holds_alternative<gov::model_config::Unanimity>(config) &&
                             std::holds_alternative<params::governance::Unanimity>(model));
    voters = same_model ? model_voters(model) : sorted_member_dids(snapshot);
  } else {
    config = default_config(model, fallback_admin(snapshot));
    voters = model_voters(model);
  }
  if (saved) {
    if (saved->config != config) {
      return tl::unexpected(ContextError::creation(
          "saved governance engine state does not match the snapshot's governance configuration"));
    }
    auto engine = gov::restore_engine(*saved, std::move(key_resolver));
    if (!engine) return tl::unexpected(ContextError::creation(engine.error().message()));
    return std::move(*engine);
  }
  auto engine = gov::build_engine(config, std::move(voters), std::move(key_resolver));
  if (!engine) return tl::unexpected(ContextError::creation(engine.error().message()));
  return std::move(*engine);
}

RestoredGraceStore restore_grace_store_from_snapshot(std::string_view context_id, const ContextSnapshot& snapshot,
                                                     clock::SharedClock clock) {
  RestoredGraceStore out{mls::epoch_grace::EpochGraceStore::with_clock(std::move(clock)), snapshot.needs_reconnect};
  if (snapshot.grace_entries.empty()) return out;
  for (const auto& e : snapshot.grace_entries) {
    if (e.epoch > snapshot.mls_epoch) {
      protocol::sync::SyncError error(protocol::sync::SyncError::EpochGraceInconsistency{
          std::string(context_id),
          "grace entry references epoch newer than persisted MLS epoch " + std::to_string(snapshot.mls_epoch)});
      log::warn(STATE_LOG_TARGET,
                "epoch grace store inconsistency detected during restore; discarding all grace entries and marking "
                "context for reconnection (fallback steps 1-4)",
                {{"context_id", context_id}, {"mls_epoch", snapshot.mls_epoch}, {"error", error.text()}});
      out.needs_reconnect = true;
      return out;
    }
  }
  (void)out.store.restore_from_entries(snapshot.grace_entries);
  return out;
}

}  // namespace qor::runtime::context::state
