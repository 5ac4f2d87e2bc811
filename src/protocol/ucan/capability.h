#pragma once
// Context capability URIs, "qor:ctx:{context}/{resource}:{action}", as
// capability tokens carry them, and the checks made with them: matching a
// required capability against granted ones, whether a token reaches outlets,
// and compliance with a context's capability ceiling.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "protocol/ucan/error.h"
#include "record/record.h"

namespace qor::protocol::crypto::ucan {

// One attenuation entry of a token: a capability URI and what it allows.
struct Attenuation {
  std::string with;
  std::string can;
  bool operator==(const Attenuation&) const = default;
  static constexpr std::string_view record_name = "Attenuation";
  static constexpr auto fields() {
    return std::tuple{record::field("with", &Attenuation::with), record::field("can", &Attenuation::can)};
  }
};

namespace capability {

class CapabilityUri {
 public:
  // Stores the context as given: "*" here names a context called "*", not
  // the wildcard (only parsing makes the wildcard).
  static CapabilityUri make(std::string context_id, std::string resource, std::string action) {
    return CapabilityUri(std::optional<std::string>(std::move(context_id)), std::move(resource), std::move(action));
  }
  static CapabilityUri any_context(std::string resource, std::string action) {
    return CapabilityUri(std::nullopt, std::move(resource), std::move(action));
  }
  // "invalid capability URI: ..." naming the first problem and quoting the text.
  static tl::expected<CapabilityUri, UcanError> from_str(std::string_view text);

  const std::optional<std::string>& context_id() const { return context_id_; }  // none: any context
  const std::string& resource() const { return resource_; }
  const std::string& action() const { return action_; }

  // "{resource}:{action}", the form a ceiling lists.
  std::string capability_name() const { return resource_ + ":" + action_; }
  std::string to_string() const;
  bool operator==(const CapabilityUri&) const = default;

 private:
  CapabilityUri(std::optional<std::string> context, std::string resource, std::string action)
      : context_id_(std::move(context)), resource_(std::move(resource)), action_(std::move(action)) {}
  std::optional<std::string> context_id_;
  std::string resource_;
  std::string action_;
};

// The first grant with the same resource, the action or "*", and a context
// covering the required one; a required wildcard context needs a wildcard grant.
tl::expected<void, UcanError> check_capability_match(std::span<const CapabilityUri> granted,
                                                     const CapabilityUri& required);

// Whether any entry grants an outlet resource ("outlet_call" or
// "outlet_query"); an unparseable entry met first is a malformed token.
tl::expected<bool, UcanError> att_set_has_outlet_stem(std::span<const Attenuation> att);

// Every capability's name, or its resource with ":*", must be in the ceiling.
tl::expected<void, UcanError> verify_ceiling_compliance(std::span<const CapabilityUri> capabilities,
                                                        const std::set<std::string, std::less<>>& ceiling);

}  // namespace capability
}  // namespace qor::protocol::crypto::ucan
