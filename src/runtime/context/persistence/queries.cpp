#include "runtime/context/persistence/queries.h"

namespace qor::runtime::context::persistence {

bool has_established_outlet_interface(std::span<const protocol::context::outlets::interface::OutletInterface> interfaces,
                                      std::span<const RevokedOutletInterface> revoked, std::string_view source_context,
                                      std::string_view target_context, std::string_view outlet_id) {
  for (const auto& r : revoked)
    if (r.source_context == source_context && r.target_context == target_context && r.outlet_id == outlet_id)
      return false;
  for (const auto& i : interfaces)
    if (i.source_context == source_context && i.target_context == target_context && i.outlet_id == outlet_id &&
        i.approved_by_source && i.approved_by_target)
      return true;
  return false;
}

}  // namespace qor::runtime::context::persistence
