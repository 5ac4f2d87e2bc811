// Any bytes as the governance records a context stores or receives:
// checkpoints with their cosignatures (MessagePack, and the JSON form the
// bindings read), checkpoint schedules, pruning policies and MLS epoch
// coordination records. Refused cleanly, or read into values whose encoding
// is stable. A policy that reads is checked and, when valid, applied to a log
// built from the input; a list of coordination records rebuilds a
// coordinator whose records all move the epoch forward. Votes, proposal
// statuses and the payload records of governance actions read and write back
// unchanged, and a status that reads has a debug text.
//
// Engine states: a state that reads is rebuilt into its engine when its
// configuration allows; the rebuilt engine reports the same configuration,
// voters and proposals, and settling every pending proposal at a time taken
// from the input keeps the engine's rules: a proposal leaves Pending at most
// once, from its deadline on a voting engine decides it, and the deadlock
// pass over the engine stays within its voters.
#include <algorithm>
#include <vector>

#include "event_log/event_type.h"
#include "protocol/governance/checkpoint.h"
#include "protocol/governance/engine_state.h"
#include "protocol/governance/voting_engine.h"
#include "protocol/governance/mls_integration.h"
#include "protocol/governance/pruning.h"
#include "protocol/governance/records.h"
#include "round_trip.h"
#include "runtime/context/governance/timeout.h"

namespace {

namespace gv = qor::protocol::context::governance;
namespace timeout = qor::runtime::context::governance::timeout;

void engine_state_checks(util::ByteView in) {
  auto state = record::from_msgpack<gv::GovernanceEngineState>(in);
  if (!state) return;
  auto engine = gv::restore_engine(
      *state, [](const qor::did::DID&, qor::did::SigningKeyId) -> std::optional<qor::did::PublicKey> {
        return std::nullopt;
      });
  if (!engine) return;
  auto& e = **engine;
  auto now_state = gv::engine_state(e);
  fuzzing::check(now_state.config == state->config, "a restored engine reports another configuration");
  if (!std::holds_alternative<gv::model_config::SingleAdmin>(state->config)) {
    fuzzing::check(now_state.voters == state->voters ||
                       std::holds_alternative<gv::model_config::Threshold>(state->config),
                   "a restored engine has other voters");
  }
  auto sorted = state->proposals;
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.proposal_id < b.proposal_id; });
  fuzzing::check(now_state.proposals == sorted, "a restored engine holds other proposals");

  const bool voting = dynamic_cast<gv::VotingEngine*>(&e) != nullptr;
  const std::uint64_t now = in.size() >= 8 ? (std::uint64_t{in[0]} << 56 | std::uint64_t{in[1]} << 48 |
                                              std::uint64_t{in[2]} << 40 | std::uint64_t{in[3]} << 32 |
                                              std::uint64_t{in[4]} << 24 | std::uint64_t{in[5]} << 16 |
                                              std::uint64_t{in[6]} << 8 | in[7])
                                           : 0;
  gv::GovernanceContext ctx;
  ctx.context_id = "ctx";
  ctx.now = now;
  for (const auto& id : e.pending_proposal_ids()) {
    const auto deadline = e.get_proposal(id)->voting_deadline;
    auto first = e.resolve(id, ctx);
    if (!voting) continue;
    fuzzing::check(first.has_value(), "a voting engine cannot settle a pending proposal it holds");
    if (now >= deadline) fuzzing::check(!first->status.is_pending(), "a proposal past its deadline stays pending");
    auto second = e.resolve(id, ctx);
    fuzzing::check(second && second->status == first->status, "a second settlement changed the status");
    if (!first->status.is_pending()) fuzzing::check(second->events.empty(), "a decided proposal changed again");
  }
  timeout::DeadlockDetectionState st;
  for (int pass = 0; pass < 3; ++pass) {
    timeout::update_detection_state(st, e, ctx, timeout::collect_active_voters(e));
  }
  for (const auto& c : timeout::detect_deadlock(e, ctx, st)) {
    if (const auto* m = std::get_if<timeout::DeadlockCondition::MajorityUnresponsive>(&c)) {
      fuzzing::check(m->available_voters + m->unresponsive_voters.size() == e.eligible_voters().size(),
                     "a deadlock counts voters the engine does not have");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  fuzzing::both_stable<gv::ContextCheckpoint>(in);
  fuzzing::both_stable<gv::CheckpointSchedule>(in);
  fuzzing::both_stable<gv::PruningPolicy>(in);
  fuzzing::both_stable<gv::mls_integration::CoordinationRecord>(in);
  fuzzing::both_stable<gv::SignedVote>(in);
  fuzzing::both_stable<gv::ProposalStatus>(in);
  fuzzing::both_stable<gv::ConflictResolution>(in);
  fuzzing::both_stable<gv::DeadlockJustification>(in);
  fuzzing::both_stable<gv::GovernanceReconfigAction>(in);
  fuzzing::both_stable<gv::GovernanceModelConfig>(in);
  fuzzing::both_stable<gv::AccessScope>(in);
  fuzzing::value_stable<gv::GovernanceEngineState>(in);
  engine_state_checks(in);
  if (auto status = record::from_msgpack<gv::ProposalStatus>(in)) (void)gv::debug_text(*status);

  if (auto checkpoint = gv::checkpoint_from_json(fuzzing::as_text(in))) {
    auto text = gv::checkpoint_to_json(*checkpoint);
    fuzzing::check(text.has_value(), "a read checkpoint cannot be written as JSON");
    auto back = gv::checkpoint_from_json(*text);
    fuzzing::check(back && *back == *checkpoint, "a checkpoint changed on a JSON round trip");
    (void)gv::checkpoint_digest(*checkpoint);
  }

  if (auto policy = record::from_msgpack<gv::PruningPolicy>(in)) {
    if (gv::validate_pruning_policy(*policy)) {
      // A log of events drawn from the input bytes: type and age.
      std::vector<gv::PrunableEvent> events;
      for (std::size_t i = 0; i + 1 < size && events.size() < 512; i += 2) {
        gv::PrunableEvent e;
        e.type = static_cast<qor::event_log::EventType>(data[i] % qor::event_log::EVENT_TYPE_COUNT);
        e.timestamp = 1'700'000'000 - std::uint64_t{data[i + 1]} * 86'400;
        events.push_back(e);
      }
      auto n = gv::events_to_prune(*policy, events.size(), events, 1'700'000'000);
      fuzzing::check(n <= events.size(), "pruning lets go of more events than the checkpoint covers");
    }
  }

  if (auto records = record::from_msgpack<std::vector<gv::mls_integration::CoordinationRecord>>(in)) {
    auto coordinator = gv::mls_integration::EpochCoordinator::from_records(*records, "ctx");
    for (const auto& r : coordinator.records())
      fuzzing::check(r.epoch_after > r.epoch_before, "a kept coordination record does not move the epoch forward");
  }
  return 0;
}
