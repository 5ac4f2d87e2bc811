#include "protocol/params/visibility.h"

namespace qor::protocol::context::params {

std::string_view to_name(FieldVisibility v) { return enum_text(v); }
std::string debug_text(FieldVisibility v) { return std::string(to_name(v)); }

std::string debug_text(const MetadataVisibilityPolicy& policy) {
  std::string out = "MetadataVisibilityPolicy { ";
  bool first = true;
  record::detail::for_each_field(MetadataVisibilityPolicy::fields(), [&](const auto& f, auto) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += ": ";
    out += to_name(policy.*(f.member));
  });
  return out + " }";
}

}  // namespace qor::protocol::context::params
