#include "protocol/governance/records.h"

#include "bytes/hex.h"
#include "bytes/quote.h"

namespace qor::protocol::context::governance {

std::string proposal_id_hex(const ProposalId& id) { return util::hex_encode(id); }

std::string debug_text(const RejectionReason& reason) {
  if (const auto* broken = std::get_if<RejectionReason::UnanimityBroken>(&reason)) {
    return "UnanimityBroken { rejector: " + did::debug_text(broken->rejector) + " }";
  }
  return std::string(variant_name(reason));
}

std::string debug_text(const ProposalStatus& status) {
  if (const auto* rejected = std::get_if<ProposalStatus::Rejected>(&status)) {
    return "Rejected { reason: " + debug_text(rejected->reason) + " }";
  }
  if (const auto* invalidated = std::get_if<ProposalStatus::Invalidated>(&status)) {
    return "Invalidated { reason: " + util::debug_quoted(invalidated->reason) + " }";
  }
  return std::string(variant_name(status));
}

}  // namespace qor::protocol::context::governance
