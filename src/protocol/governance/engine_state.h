#pragma once
// The whole state of a governance engine as a record: its configuration, its
// voters (signers of a threshold engine, the admin of a single-admin engine)
// and every proposal it holds, pending ones with their votes included. The
// context snapshot keeps only the configuration and the approved proposals;
// this record lets an engine be saved and rebuilt with its open votes.
//
// Written like every governance record (named map or positional array of
// "config", "voters", "proposals"); proposals in id order.
#include <memory>
#include <tuple>
#include <vector>

#include "protocol/governance/engine.h"

namespace qor::protocol::context::governance {

struct GovernanceEngineState {
  GovernanceModelConfig config;
  std::vector<did::DID> voters;
  std::vector<GovernanceProposal> proposals;

  bool operator==(const GovernanceEngineState&) const = default;
  static constexpr std::string_view record_name = "GovernanceEngineState";
  static constexpr auto fields() {
    using S = GovernanceEngineState;
    return std::tuple{record::field("config", &S::config), record::field("voters", &S::voters),
                      record::field("proposals", &S::proposals)};
  }
};

// What an engine holds now.
GovernanceEngineState engine_state(const GovernanceEngine& engine);

// The engine of a configuration: the constructors' checks (InvalidConfig),
// voters as given for majority and unanimity. A single-admin configuration
// builds the single-admin engine of its admin and uses no voters.
GovernanceResult<std::unique_ptr<GovernanceEngine>> build_engine(const GovernanceModelConfig& config,
                                                                 std::vector<did::DID> voters,
                                                                 KeyResolver key_resolver);

// build_engine from the state's configuration and voters, then the stored
// proposals put back as they are; a repeated proposal id fails
// (DuplicateProposal). Restored and original engines decide alike.
GovernanceResult<std::unique_ptr<GovernanceEngine>> restore_engine(const GovernanceEngineState& state,
                                                                   KeyResolver key_resolver);

}  // namespace qor::protocol::context::governance
