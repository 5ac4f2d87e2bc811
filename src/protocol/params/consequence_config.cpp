#include "protocol/params/consequence_config.h"

namespace qor::protocol::context::params {

std::string debug_text(const ConsequenceConfig& config) {
  return std::string("ConsequenceConfig { allow_automatic_access_revocation: ") +
         (config.allow_automatic_access_revocation ? "true" : "false") + " }";
}

}  // namespace qor::protocol::context::params
