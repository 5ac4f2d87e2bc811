// Any bytes as governance actions and proposals: as stored (MessagePack, in
// either form) and as the JSON text the bindings hand in. Refused cleanly, or
// read into values whose encoding is stable; an action that reads has a
// canonical form or a clean refusal, and the conflict test of any two actions
// read is symmetric.
#include <vector>

#include "protocol/governance/action.h"
#include "protocol/governance/conflict.h"
#include "protocol/governance/proposal.h"
#include "round_trip.h"

namespace {

namespace gv = qor::protocol::context::governance;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  fuzzing::both_stable<gv::GovernanceAction>(in);
  fuzzing::both_stable<gv::GovernanceProposal>(in);

  if (auto action = gv::action_from_json(fuzzing::as_text(in))) {
    (void)gv::to_canonical_json(*action);
    auto copy = action->clone();
    fuzzing::check(copy == *action, "a copied action differs from its original");
  }

  if (auto actions = record::from_msgpack<std::vector<gv::GovernanceAction>>(in)) {
    const auto a = qor::did::DID::from("did:dht:a"), b = qor::did::DID::from("did:dht:b");
    for (std::size_t i = 0; i < actions->size() && i < 8; ++i) {
      for (std::size_t j = 0; j < actions->size() && j < 8; ++j) {
        const auto& x = (*actions)[i];
        const auto& y = (*actions)[j];
        fuzzing::check(gv::actions_conflict(x, a, y, b) == gv::actions_conflict(y, b, x, a),
                       "the conflict test is not symmetric");
      }
    }
  }
  return 0;
}
