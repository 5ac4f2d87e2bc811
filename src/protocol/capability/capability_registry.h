#pragma once
// The built-in registries of testable protocol capabilities and of system
// feature flags. Both are fixed tables, built once on first use and only read
// afterwards, from any thread.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "protocol/capability/capability_uri.h"

namespace qor::protocol::trust::capability_registry {

using capability_uri::CapabilityUri;
using capability_uri::CapabilityUriError;

struct RegistryEntry {
  std::string category;
  std::string description;
  // A JSON Schema the parameters of a challenge of this capability must meet.
  std::optional<nlohmann::json> parameter_schema;
};

using Registry = std::map<std::string, RegistryEntry, std::less<>>;

// 28 behavioural test capabilities, keyed by their canonical text.
const Registry& protocol_registry();
// 5 system capabilities (feature flags, never testable).
const Registry& system_registry();

// Why validate_capability_uri refused a text. NotRegistered has no wording of
// its own: callers say what an unknown capability means to them.
struct NotRegistered {
  std::string uri;
  bool operator==(const NotRegistered&) const = default;
};
struct RegistryLookupError {
  std::variant<CapabilityUriError, NotRegistered> error;
  bool is_not_registered() const { return std::holds_alternative<NotRegistered>(error); }
  bool operator==(const RegistryLookupError&) const = default;
};

// Parses the text; a protocol capability must be registered under exactly
// that text (so "/v01" of a registered capability is not registered), a
// system capability likewise in the system registry; a DID-scoped one is
// accepted without a look-up.
tl::expected<CapabilityUri, RegistryLookupError> validate_capability_uri(std::string_view text);

// The protocol registry's entry under exactly `text`, if any; never the
// system registry's.
const RegistryEntry* lookup_protocol_capability(std::string_view text);

}  // namespace qor::protocol::trust::capability_registry
