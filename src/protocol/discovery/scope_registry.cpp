#include "protocol/discovery/scope_registry.h"

#include "protocol/discovery/entry_json.h"
#include "protocol/discovery/handle_registry.h"

namespace qor::protocol::discovery {
namespace {

using AK = AddressingError::Kind;

ScopeResult<std::string> validate_name(std::string_view name) {
  if (name.empty()) return tl::unexpected(ScopeRegistryError::invalid_name(AK::EmptyAddress));
  if (name.size() > MAX_SCOPE_NAME_LENGTH) return tl::unexpected(ScopeRegistryError::invalid_name(AK::LocalPartTooLong));
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return tl::unexpected(ScopeRegistryError::invalid_name(AK::InvalidLocalPartCharacters));
  }
  if (name.front() == '-' || name.back() == '-') {
    return tl::unexpected(ScopeRegistryError::invalid_name(AK::LocalPartEdge));
  }
  return std::string(name);  // already lower case
}

ScopeResult<void> validate_target(const ScopeTarget& target) {
  const auto& id = target.context_id;
  if (id.empty()) return tl::unexpected(ScopeRegistryError::validation("context_id must not be empty"));
  if (id.size() > MAX_SCOPE_CONTEXT_ID_LENGTH) {
    return tl::unexpected(ScopeRegistryError::validation("context_id exceeds 256 characters"));
  }
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) {
      return tl::unexpected(ScopeRegistryError::validation(
          "context_id contains invalid characters: expected alphanumeric, hyphens, or underscores"));
    }
  }
  if (target.relay_urls.empty()) {
    return tl::unexpected(ScopeRegistryError::validation("relay_urls must contain at least one URL"));
  }
  if (target.relay_urls.size() > MAX_SCOPE_RELAYS) {
    return tl::unexpected(ScopeRegistryError::validation("relay_urls exceeds maximum count of " +
                                                         std::to_string(MAX_SCOPE_RELAYS)));
  }
  for (const auto& url : target.relay_urls) {
    if (url.size() > MAX_RELAY_URL_LENGTH) {
      return tl::unexpected(ScopeRegistryError::validation("relay URL exceeds 2048 characters"));
    }
    for (char c : url) {
      if (static_cast<unsigned char>(c) < 0x20) {
        return tl::unexpected(ScopeRegistryError::validation("relay URL contains control characters"));
      }
    }
    std::string_view u = url;
    if (!(u.starts_with("ws://") || u.starts_with("wss://") || u.starts_with("http://") ||
          u.starts_with("https://"))) {
      return tl::unexpected(
          ScopeRegistryError::validation("relay URL must use ws://, wss://, http://, or https:// scheme"));
    }
  }
  return {};
}

}  // namespace

std::string_view wire_name(ScopeRegisterStatus status) {
  switch (status) {
    case ScopeRegisterStatus::Registered: return "registered";
    case ScopeRegisterStatus::Conflict: return "conflict";
    case ScopeRegisterStatus::Updated: return "updated";
  }
  return {};
}

std::string ScopeRegistryError::text() const {
  if (kind == Kind::InvalidName) return "invalid scope name: " + name_error.text();
  return "validation error: " + message;
}

ScopeResult<void> validate_scope_metadata(const ScopeMetadata& metadata) {
  if (metadata.description && metadata.description->size() > MAX_SCOPE_DESCRIPTION_LENGTH) {
    return tl::unexpected(ScopeRegistryError::validation("description exceeds maximum length of " +
                                                         std::to_string(MAX_SCOPE_DESCRIPTION_LENGTH) +
                                                         " characters"));
  }
  if (metadata.tags) {
    if (metadata.tags->size() > MAX_SCOPE_TAGS) {
      return tl::unexpected(
          ScopeRegistryError::validation("tags exceed maximum count of " + std::to_string(MAX_SCOPE_TAGS)));
    }
    for (const auto& tag : *metadata.tags) {
      if (tag.empty()) return tl::unexpected(ScopeRegistryError::validation("tag must not be empty"));
      if (tag.size() > MAX_SCOPE_TAG_LENGTH) {
        return tl::unexpected(ScopeRegistryError::validation("tag exceeds maximum length of " +
                                                             std::to_string(MAX_SCOPE_TAG_LENGTH) + " characters"));
      }
    }
  }
  return {};
}

ScopeResult<ScopeRegisterResult> ScopeRegistry::register_scope(const ScopeRegisterParams& params,
                                                               const DID& registrant, const clock::Clock& clock) {
  auto key = validate_name(params.name);
  if (!key) return tl::unexpected(key.error());
  if (auto ok = validate_target(params.target); !ok) return tl::unexpected(ok.error());
  if (params.metadata) {
    if (auto ok = validate_scope_metadata(*params.metadata); !ok) return tl::unexpected(ok.error());
  }
  const auto now = clock.now_secs();
  auto metadata = params.metadata.value_or(ScopeMetadata{});

  if (auto it = entries_.find(*key); it != entries_.end()) {
    if (it->second.owner_did != registrant) return ScopeRegisterResult{ScopeRegisterStatus::Conflict, std::nullopt};
    it->second.target = params.target;
    it->second.metadata = std::move(metadata);
    it->second.registered_at = now;
    return ScopeRegisterResult{ScopeRegisterStatus::Updated, it->second.entry_id};
  }
  if (entries_.size() >= MAX_SCOPE_ENTRIES) {
    return tl::unexpected(ScopeRegistryError::validation("scope registry capacity exceeded (max 10,000 entries)"));
  }
  auto entry_id = "scope-" + std::to_string(next_entry_id_++);
  ScopeEntry entry{*key, params.target, registrant, now, std::move(metadata), entry_id};
  entries_.emplace(std::move(*key), std::move(entry));
  return ScopeRegisterResult{ScopeRegisterStatus::Registered, std::move(entry_id)};
}

ScopeResult<ScopeLookupResult> ScopeRegistry::lookup(std::string_view name) const {
  auto key = validate_name(name);
  if (!key) return tl::unexpected(key.error());
  auto it = entries_.find(*key);
  if (it == entries_.end()) return ScopeLookupResult{};
  return ScopeLookupResult{{it->second}};
}

ScopeResult<bool> ScopeRegistry::deregister(std::string_view name, const DID& requester) {
  auto key = validate_name(name);
  if (!key) return tl::unexpected(key.error());
  auto it = entries_.find(*key);
  if (it == entries_.end() || it->second.owner_did != requester) return false;
  entries_.erase(it);
  return true;
}

nlohmann::ordered_json to_json(const ScopeTarget& target) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["context_id"] = target.context_id;
  out["relay_urls"] = nlohmann::ordered_json(target.relay_urls);
  return out;
}

nlohmann::ordered_json to_json(const ScopeMetadata& metadata) {
  return entry_json::metadata(metadata);
}

nlohmann::ordered_json to_json(const ScopeEntry& entry) {
  return entry_json::entry(entry, "name", entry.name, to_json(entry.target));
}

nlohmann::ordered_json to_json(const ScopeRegisterResult& result) {
  return entry_json::register_result(result);
}

nlohmann::ordered_json to_json(const ScopeLookupResult& result) {
  return entry_json::lookup(result);
}

}  // namespace qor::protocol::discovery
