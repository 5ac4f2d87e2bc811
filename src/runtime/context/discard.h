#pragma once
// Undoing a join that could not be completed: the context leaves the actor
// registry, its MLS group is destroyed and whatever was persisted for it is
// deleted, so a failed join leaves nothing behind. The supervisor passes its
// pieces in; a piece it lacks (no crypto provider, no persistence) is left
// empty and its step is skipped.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace qor::runtime::context {

struct JoinedContextParts {
  // Removes the context's registry entry, dropping its mailbox handle;
  // whether there was one.
  std::function<bool(std::string_view context_id)> remove_from_registry;
  // Destroys the context's MLS group; its outcome is not looked at.
  std::function<void(const std::array<std::uint8_t, 32>& context_id)> destroy_mls_group;
  // Deletes everything persisted for the context; a failure is dropped.
  std::function<void(std::string_view context_id)> delete_persisted;
};

// Holds `registry_lock` for the whole clean-up, so a despawn of the same
// context waits until the persisted state is gone. Cannot fail; true when the
// registry held the context. The group is destroyed and the persisted state
// deleted also when it did not.
bool discard_joined_context(std::string_view context_id, std::mutex& registry_lock, const JoinedContextParts& parts);

}  // namespace qor::runtime::context
