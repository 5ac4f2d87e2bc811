#pragma once
// Read-only questions the context actor answers from its in-memory state.
#include <span>
#include <string>
#include <string_view>

#include "protocol/outlets/interface.h"

namespace qor::runtime::context::persistence {

// A revocation the context has recorded for one of its outlet interfaces.
struct RevokedOutletInterface {
  std::string source_context;
  std::string target_context;
  std::string outlet_id;
};

// True when an interface with exactly these ids is approved by both sides and
// has not been revoked.
bool has_established_outlet_interface(std::span<const protocol::context::outlets::interface::OutletInterface> interfaces,
                                      std::span<const RevokedOutletInterface> revoked, std::string_view source_context,
                                      std::string_view target_context, std::string_view outlet_id);

}  // namespace qor::runtime::context::persistence
