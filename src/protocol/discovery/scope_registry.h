#pragma once
// The scope table of one hosting context: validated names for contexts; a
// registrant may update its own entry.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "clock/clock.h"
#include "protocol/discovery/addressing.h"

namespace qor::protocol::discovery {

inline constexpr std::size_t MAX_SCOPE_ENTRIES = 10'000;
inline constexpr std::size_t MAX_SCOPE_NAME_LENGTH = 64;
inline constexpr std::size_t MAX_SCOPE_CONTEXT_ID_LENGTH = 256;
inline constexpr std::size_t MAX_SCOPE_RELAYS = 10;
inline constexpr std::size_t MAX_RELAY_URL_LENGTH = 2048;
inline constexpr std::size_t MAX_SCOPE_DESCRIPTION_LENGTH = 1024;
inline constexpr std::size_t MAX_SCOPE_TAGS = 20;
inline constexpr std::size_t MAX_SCOPE_TAG_LENGTH = 64;

struct ScopeTarget {
  std::string context_id;
  std::vector<std::string> relay_urls;
  bool operator==(const ScopeTarget&) const = default;
};

struct ScopeMetadata {
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;
  bool operator==(const ScopeMetadata&) const = default;
};

struct ScopeEntry {
  std::string name;
  ScopeTarget target;
  DID owner_did;
  std::uint64_t registered_at = 0;
  ScopeMetadata metadata;
  std::string entry_id;
  bool operator==(const ScopeEntry&) const = default;
};

struct ScopeRegisterParams {
  std::string name;
  ScopeTarget target;
  std::optional<ScopeMetadata> metadata;
};

enum class ScopeRegisterStatus { Registered, Conflict, Updated };
std::string_view wire_name(ScopeRegisterStatus status);

struct ScopeRegisterResult {
  ScopeRegisterStatus status;
  std::optional<std::string> entry_id;
};

struct ScopeLookupResult {
  std::vector<ScopeEntry> results;
};

struct ScopeRegistryError {
  enum class Kind { InvalidName, Validation };
  Kind kind;
  AddressingError name_error;  // InvalidName
  std::string message;         // Validation
  std::string text() const;

  static ScopeRegistryError invalid_name(AddressingError::Kind k) { return {Kind::InvalidName, {k, {}, {}}, {}}; }
  static ScopeRegistryError validation(std::string m) { return {Kind::Validation, {}, std::move(m)}; }
};

template <class T>
using ScopeResult = tl::expected<T, ScopeRegistryError>;

ScopeResult<void> validate_scope_metadata(const ScopeMetadata& metadata);

class ScopeRegistry {
 public:
  explicit ScopeRegistry(std::string context_id) : context_id_(std::move(context_id)) {}

  ScopeResult<ScopeRegisterResult> register_scope(const ScopeRegisterParams& params, const DID& registrant,
                                                  const clock::Clock& clock);
  ScopeResult<ScopeLookupResult> lookup(std::string_view name) const;
  ScopeResult<bool> deregister(std::string_view name, const DID& requester);
  // In no defined order.
  const std::unordered_map<std::string, ScopeEntry>& entries() const { return entries_; }
  const std::string& context_id() const { return context_id_; }

 private:
  std::string context_id_;
  std::unordered_map<std::string, ScopeEntry> entries_;
  std::uint64_t next_entry_id_ = 1;
};

nlohmann::ordered_json to_json(const ScopeTarget& target);
nlohmann::ordered_json to_json(const ScopeMetadata& metadata);
nlohmann::ordered_json to_json(const ScopeEntry& entry);
nlohmann::ordered_json to_json(const ScopeRegisterResult& result);
nlohmann::ordered_json to_json(const ScopeLookupResult& result);

}  // namespace qor::protocol::discovery
