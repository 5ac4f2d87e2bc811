#pragma once
// Which invitations a local identity accepts without asking its agent:
// invitations to contexts of one template, from inviters a trust requirement
// names, within an optional cap on the context's TTL and an optional rate
// limit. The policy arrives as JSON and is only ever read.
//
// auto_accept_allowed says whether a context's parameters are eligible at
// all: no outlet capability in the ceiling and nothing that costs anything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "did/did.h"
#include "did/did_codec.h"
#include "protocol/context_params/context_params.h"
#include "protocol/context_params/duration.h"
#include "record/record.h"

namespace qor::protocol::context::policy {

using params::ContextParams;
using params::Duration;
using params::TemplateId;

namespace trust_requirement {
// Met when the inviter's DID text equals one of these byte for byte; an
// empty list is never met.
struct KnownDid : record::Newtype<std::vector<did::DID>, KnownDid> {};
}  // namespace trust_requirement

// JSON: {"KnownDid": ["did:dht:...", ...]}; the bare text "KnownDid" is refused.
struct TrustRequirement : std::variant<trust_requirement::KnownDid> {
  using variant::variant;
  using KnownDid = trust_requirement::KnownDid;
};

struct RateLimit {
  std::uint32_t max_count = 0;  // accepts allowed within one window
  Duration window;              // counted in whole seconds

  bool operator==(const RateLimit&) const = default;
  static constexpr std::string_view record_name = "RateLimit";
  static constexpr auto fields() {
    return std::tuple{record::field("max_count", &RateLimit::max_count), record::field("window", &RateLimit::window)};
  }
};

// JSON object: "template" and "from" required, "max_ttl" and "rate_limit"
// missing or null for none; array form: all four values.
struct AutoAcceptPolicy {
  TemplateId template_id = TemplateId::BilateralEphemeral;
  TrustRequirement from;
  std::optional<Duration> max_ttl;       // none: no cap
  std::optional<RateLimit> rate_limit;   // none: no limit

  bool operator==(const AutoAcceptPolicy&) const = default;
  static constexpr std::string_view record_name = "AutoAcceptPolicy";
  static constexpr auto fields() {
    return std::tuple{record::field("template", &AutoAcceptPolicy::template_id),
                      record::field("from", &AutoAcceptPolicy::from),
                      record::field("max_ttl", &AutoAcceptPolicy::max_ttl),
                      record::field("rate_limit", &AutoAcceptPolicy::rate_limit)};
  }
};

// One complete JSON text; errors are the codec's messages with their position.
tl::expected<AutoAcceptPolicy, std::string> auto_accept_policy_from_json(std::string_view text);

// Whether the inviter is named by the requirement.
bool trust_requirement_met(const TrustRequirement& requirement, const did::DID& inviter);

// Whether the context's TTL is within the policy's cap: no cap, no TTL, or a
// TTL at most the cap (seconds first, then nanoseconds).
bool ttl_within_cap(const AutoAcceptPolicy& policy, const ContextParams& params);

// False when the ceiling holds an outlet capability (OutletQuery, OutletQueryAll,
// OutletCall, OutletCallAll, OutletRegister) or the economic policy charges for
// anything (per_message, per_outlet_call, per_join, per_period, per_byte_stored
// or a pricing formula); true otherwise.
bool auto_accept_allowed(const ContextParams& params);

}  // namespace qor::protocol::context::policy

template <>
struct record::EnumNames<qor::protocol::context::policy::TrustRequirement> {
  static constexpr std::string_view name = "TrustRequirement";
  static constexpr std::array<std::string_view, 1> names{"KnownDid"};
};
