#include "protocol/discovery/handle_registry.h"

#include "protocol/discovery/entry_json.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qor::protocol::discovery {

std::string_view wire_name(HandleRegisterStatus status) {
  switch (status) {
    case HandleRegisterStatus::Registered: return "registered";
    case HandleRegisterStatus::Conflict: return "conflict";
    case HandleRegisterStatus::OwnershipMismatch: return "ownership_mismatch";
    case HandleRegisterStatus::CapacityExceeded: return "capacity_exceeded";
  }
  return {};
}

std::string normalize_handle(std::string_view handle) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(handle.data(), static_cast<int32_t>(handle.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

HandleRegisterResult HandleRegistry::register_handle(const HandleRegisterParams& params, const DID& registrant,
                                                     const clock::Clock& clock) {
  if (auto* id = std::get_if<IdentityTarget>(&params.target); id && id->did != registrant) {
    return {HandleRegisterStatus::OwnershipMismatch, std::nullopt};
  }
  auto key = normalize_handle(params.handle);
  if (entries_.contains(key)) return {HandleRegisterStatus::Conflict, std::nullopt};
  if (entries_.size() >= MAX_HANDLE_ENTRIES) return {HandleRegisterStatus::CapacityExceeded, std::nullopt};

  auto entry_id = "handle-" + std::to_string(next_entry_id_++);
  HandleEntry entry{key, params.target, registrant, clock.now_secs(), params.metadata.value_or(HandleMetadata{}),
                    entry_id};
  entries_.emplace(std::move(key), std::move(entry));
  return {HandleRegisterStatus::Registered, std::move(entry_id)};
}

HandleLookupResult HandleRegistry::lookup(std::string_view handle, std::optional<HandleTargetKind> filter) const {
  auto it = entries_.find(normalize_handle(handle));
  if (it == entries_.end()) return {};
  bool is_identity = std::holds_alternative<IdentityTarget>(it->second.target);
  if (filter && (*filter == HandleTargetKind::Identity) != is_identity) return {};
  return {{it->second}};
}

bool HandleRegistry::deregister(std::string_view handle, const DID& requester) {
  auto it = entries_.find(normalize_handle(handle));
  if (it == entries_.end() || it->second.owner_did != requester) return false;
  entries_.erase(it);
  return true;
}


nlohmann::ordered_json to_json(const HandleMetadata& metadata) {
  return entry_json::metadata(metadata);
}

nlohmann::ordered_json to_json(const HandleEntry& entry) {
  return entry_json::entry(entry, "handle", entry.handle, to_json(entry.target));
}

nlohmann::ordered_json to_json(const HandleRegisterResult& result) {
  return entry_json::register_result(result);
}

nlohmann::ordered_json to_json(const HandleLookupResult& result) {
  return entry_json::lookup(result);
}

nlohmann::ordered_json deregister_result_json(bool removed) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["removed"] = removed;
  return out;
}

}  // namespace qor::protocol::discovery
