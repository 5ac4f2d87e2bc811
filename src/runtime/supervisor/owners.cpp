#include "runtime/supervisor/owners.h"

namespace qor::runtime::supervisor {

namespace owners_detail {
// Context ids are 64 lowercase hex digits; anything else is refused before
// it can shape a storage key.
bool valid_id(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
ContextError bad_id(std::string_view id) {
  return ContextError::persistence("invalid context id for the owner record: " + std::string(id.substr(0, 80)));
}
std::string key(std::string_view id) { return "context_owner/" + std::string(id); }
}  // namespace owners_detail

tl::expected<void, ContextError> InMemoryContextOwners::record(std::string_view id, std::string_view owner) {
  std::lock_guard lk(mu_);
  owners_.insert_or_assign(std::string(id), std::string(owner));
  return {};
}

tl::expected<std::optional<std::string>, ContextError> InMemoryContextOwners::owner_of(std::string_view id) {
  std::lock_guard lk(mu_);
  auto it = owners_.find(id);
  if (it == owners_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

tl::expected<void, ContextError> InMemoryContextOwners::forget(std::string_view id) {
  std::lock_guard lk(mu_);
  owners_.erase(std::string(id));
  return {};
}

tl::expected<void, ContextError> StorageContextOwners::record(std::string_view id, std::string_view owner) {
  if (!owners_detail::valid_id(id)) return tl::unexpected(owners_detail::bad_id(id));
  util::Bytes value(owner.begin(), owner.end());
  auto r = storage_->store(owners_detail::key(id), value);
  if (!r) return tl::unexpected(ContextError::persistence("owner record write failed: " + r.error().to_string()));
  return {};
}

tl::expected<std::optional<std::string>, ContextError> StorageContextOwners::owner_of(std::string_view id) {
  if (!owners_detail::valid_id(id)) return tl::unexpected(owners_detail::bad_id(id));
  auto r = storage_->retrieve(owners_detail::key(id));
  if (!r) return tl::unexpected(ContextError::persistence("owner record read failed: " + r.error().to_string()));
  if (!*r) return std::optional<std::string>();
  return std::optional<std::string>(std::string((*r)->begin(), (*r)->end()));
}

tl::expected<void, ContextError> StorageContextOwners::forget(std::string_view id) {
  if (!owners_detail::valid_id(id)) return tl::unexpected(owners_detail::bad_id(id));
  auto r = storage_->delete_key(owners_detail::key(id));
  if (!r) return tl::unexpected(ContextError::persistence("owner record delete failed: " + r.error().to_string()));
  return {};
}

}  // namespace qor::runtime::supervisor
