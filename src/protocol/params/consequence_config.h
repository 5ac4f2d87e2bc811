#pragma once
// A context's setting for automatic consequence enforcement: whether its
// consequence rules may revoke a member's access without a governance vote.
// Off by default; every reader gives false where the field is left out.
#include <string>
#include <string_view>
#include <tuple>

#include "record/record.h"

namespace qor::protocol::context::params {

struct ConsequenceConfig {
  bool allow_automatic_access_revocation = false;

  bool operator==(const ConsequenceConfig&) const = default;

  static constexpr std::string_view record_name = "ConsequenceConfig";
  static constexpr auto fields() {
    return std::tuple{record::field("allow_automatic_access_revocation",
                                    &ConsequenceConfig::allow_automatic_access_revocation, record::DEFAULT)};
  }
};

// ConsequenceConfig { allow_automatic_access_revocation: false }
std::string debug_text(const ConsequenceConfig& config);

}  // namespace qor::protocol::context::params
