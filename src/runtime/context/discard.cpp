#include "runtime/context/discard.h"

#include "runtime/context/handle.h"

namespace qor::runtime::context {

bool discard_joined_context(std::string_view context_id, std::mutex& registry_lock, const JoinedContextParts& parts) {
  std::lock_guard lock(registry_lock);
  const bool registered = parts.remove_from_registry ? parts.remove_from_registry(context_id) : false;
  const auto id = context_id_to_bytes(context_id);
  if (parts.destroy_mls_group) parts.destroy_mls_group(id);
  if (parts.delete_persisted) parts.delete_persisted(context_id);
  return registered;
}

}  // namespace qor::runtime::context
