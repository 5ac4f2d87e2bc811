#include "protocol/governance/engine_state.h"

#include <utility>

#include "protocol/governance/majority.h"
#include "protocol/governance/multisig.h"
#include "protocol/governance/single_admin.h"
#include "protocol/governance/unanimity.h"

namespace qor::protocol::context::governance {

namespace {

template <class E>
GovernanceResult<std::unique_ptr<GovernanceEngine>> boxed(GovernanceResult<E> made) {
  if (!made) return tl::unexpected(made.error());
  return std::unique_ptr<GovernanceEngine>(std::make_unique<E>(std::move(*made)));
}

}  // namespace

GovernanceEngineState engine_state(const GovernanceEngine& engine) {
  return GovernanceEngineState{engine.model_config(), engine.eligible_voters(), engine.list_proposals()};
}

GovernanceResult<std::unique_ptr<GovernanceEngine>> build_engine(const GovernanceModelConfig& config,
                                                                 std::vector<did::DID> voters,
                                                                 KeyResolver key_resolver) {
  if (const auto* s = std::get_if<model_config::SingleAdmin>(&config)) {
    return std::unique_ptr<GovernanceEngine>(std::make_unique<SingleAdminEngine>(s->admin_did, std::move(key_resolver)));
  }
  if (const auto* t = std::get_if<model_config::Threshold>(&config)) {
    return boxed(ThresholdEngine::create(t->signers, t->threshold, t->voting_window_secs, std::move(key_resolver)));
  }
  if (const auto* m = std::get_if<model_config::Majority>(&config)) {
    return boxed(MajorityVoteEngine::create(std::move(voters), m->voting_window_secs, m->min_participation_bps,
                                            std::move(key_resolver)));
  }
  const auto& u = std::get<model_config::Unanimity>(config);
  return boxed(UnanimityEngine::create(std::move(voters), u.voting_window_secs, std::move(key_resolver)));
}

GovernanceResult<std::unique_ptr<GovernanceEngine>> restore_engine(const GovernanceEngineState& state,
                                                                   KeyResolver key_resolver) {
  auto engine = build_engine(state.config, state.voters, std::move(key_resolver));
  if (!engine) return engine;
  GovernanceResult<void> loaded;
  if (auto* voting = dynamic_cast<VotingEngine*>(engine->get())) {
    loaded = voting->restore_proposals(state.proposals);
  } else if (auto* admin = dynamic_cast<SingleAdminEngine*>(engine->get())) {
    loaded = admin->restore_proposals(state.proposals);
  }
  if (!loaded) return tl::unexpected(loaded.error());
  return engine;
}

}  // namespace qor::protocol::context::governance
