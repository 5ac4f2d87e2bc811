#pragma once
// What a restore needs besides the snapshot: the checks a stored snapshot
// must pass and the state that lives beside it (the event log, the MLS
// state) brought back for the identity the context runs as. Installed by the
// component that owns the context lifecycle; the supervisor calls it for
// every restore and respawn, before it spawns the actor.
#include "runtime/actor/state.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace qor::runtime::supervisor {

class ContextRestorer {
 public:
  virtual ~ContextRestorer() = default;
  // Checks `snapshot` (and may sanitise it) and installs what lives beside
  // it. A refusal leaves nothing of the snapshot installed.
  virtual boost::asio::awaitable<actor::Result<void>> restore(const std::string& owner_did,
                                                              actor::ContextSnapshot& snapshot) = 0;
};

}  // namespace qor::runtime::supervisor
