// Any bytes as the governance records a context stores or receives:
// checkpoints with their cosignatures (MessagePack, and the JSON form the
// bindings read), checkpoint schedules, pruning policies and MLS epoch
// coordination records. Refused cleanly, or read into values whose encoding
// is stable. A policy that reads is checked and, when valid, applied to a log
// built from the input; a list of coordination records rebuilds a
// coordinator whose records all move the epoch forward. Votes, proposal
// statuses and the payload records of governance actions read and write back
// unchanged, and a status that reads has a debug text.
#include <vector>

#include "event_log/event_type.h"
#include "protocol/governance/checkpoint.h"
#include "protocol/governance/mls_integration.h"
#include "protocol/governance/pruning.h"
#include "protocol/governance/records.h"
#include "round_trip.h"

namespace {

namespace gv = qor::protocol::context::governance;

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
