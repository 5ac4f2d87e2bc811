#pragma once
// Turns a binding's loose description of a new context (words, capability
// strings, JSON texts) into the protocol's full parameter record, or one
// message saying what is wrong. Pure: no storage, no runtime.
//
// Rules beyond reading the words:
//   - a governance model that needs participants is refused without them
//     ("threshold" without signers, a threshold of 0 or above the number of
//     signers; "majority" or "unanimity" without voters): a context never
//     falls back to a single administrator silently;
//   - a named template supplies every field the description cannot express
//     (metadata visibility, projection policy, discoverability), and the
//     result must then pass the template check;
//   - an encrypted context admits members only by invitation; its creator
//     may always invite (the runtime grants it), so a ceiling without
//     member:invite is accepted.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/context_params/context_params.h"

namespace qor::ffi::common {

struct CommonContextParams {
  std::string mode;  // "broadcast"/"Broadcast": broadcast; anything else encrypted
  std::vector<std::string> ceiling;
  std::string ceiling_policy;    // "governed", else immutable
  std::string promotion_policy;  // "promotable", else no promotion
  std::string memory_scope;      // "full", "summary", else ephemeral
  std::string governance;        // "", "single_admin", "threshold"/"multisig", "majority"/"token_voting", "unanimity"
  std::vector<std::pair<std::string, std::vector<std::string>>> roles;
  std::vector<std::string> outlets;
  std::optional<std::vector<std::string>> signers;
  std::optional<std::vector<std::string>> eligible_voters;
  std::optional<std::uint32_t> threshold;
  std::optional<std::string> economic_policy;     // JSON
  std::optional<std::string> consequence_rules;   // JSON array
  std::optional<std::string> consequence_config;  // JSON
  std::optional<std::string> template_id;
  std::optional<protocol::context::params::Duration> ttl;
  std::optional<std::uint32_t> max_nesting_depth;
  std::optional<std::uint32_t> session_cap;
  std::optional<std::uint8_t> max_chain_depth;
  std::optional<protocol::context::params::ProtocolVersion> min_protocol_version;
};

// The template a name selects ("PaidService" and "qor:template/paid-service"
// alike; the discovery-context names are the handle registry); none for any
// other text.
std::optional<protocol::context::params::TemplateId> template_from_text(std::string_view text);

tl::expected<protocol::context::params::ContextParams, std::string> build_context_params(
    const CommonContextParams& input);

}  // namespace qor::ffi::common
