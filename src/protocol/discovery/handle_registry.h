#pragma once
// The handle table of one discovery context: first come, first served, an
// identity handle only by the identity itself.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "clock/clock.h"
#include "protocol/discovery/addressing.h"

namespace qor::protocol::discovery {

inline constexpr std::size_t MAX_HANDLE_ENTRIES = 10'000;

struct HandleMetadata {
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;
  bool operator==(const HandleMetadata&) const = default;
};

struct HandleEntry {
  std::string handle;
  HandleTarget target;
  DID owner_did;
  std::uint64_t registered_at = 0;
  HandleMetadata metadata;
  std::string entry_id;
  bool operator==(const HandleEntry&) const = default;
};

struct HandleRegisterParams {
  std::string handle;
  HandleTarget target;
  std::optional<HandleMetadata> metadata;
};

enum class HandleTargetKind { Identity, Context };

enum class HandleRegisterStatus { Registered, Conflict, OwnershipMismatch, CapacityExceeded };
std::string_view wire_name(HandleRegisterStatus status);

struct HandleRegisterResult {
  HandleRegisterStatus status;
  std::optional<std::string> entry_id;
};

struct HandleLookupResult {
  std::vector<HandleEntry> results;
};

// Unicode default lower-casing (full mappings, final sigma), nothing else.
std::string normalize_handle(std::string_view handle);

class HandleRegistry {
 public:
  explicit HandleRegistry(std::string context_id) : context_id_(std::move(context_id)) {}

  HandleRegisterResult register_handle(const HandleRegisterParams& params, const DID& registrant,
                                       const clock::Clock& clock);
  HandleLookupResult lookup(std::string_view handle, std::optional<HandleTargetKind> filter = {}) const;
  bool deregister(std::string_view handle, const DID& requester);

  const std::string& context_id() const { return context_id_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::string context_id_;
  std::unordered_map<std::string, HandleEntry> entries_;
  std::uint64_t next_entry_id_ = 1;
};

nlohmann::ordered_json to_json(const HandleMetadata& metadata);
nlohmann::ordered_json to_json(const HandleEntry& entry);
nlohmann::ordered_json to_json(const HandleRegisterResult& result);
nlohmann::ordered_json to_json(const HandleLookupResult& result);
// {"removed":true|false}, shared with the scope registry.
nlohmann::ordered_json deregister_result_json(bool removed);

}  // namespace qor::protocol::discovery
