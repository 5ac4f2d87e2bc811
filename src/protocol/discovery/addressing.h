#pragma once
// The vocabulary of address resolution: what a name points at, where an
// answer came from and how far it is trusted, and the errors of parsing and
// resolving addresses.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "clock/clock.h"
#include "did/did.h"

namespace qor::protocol::discovery {

using did::DID;

struct IdentityTarget {
  DID did;
  bool operator==(const IdentityTarget&) const = default;
};
struct ContextTarget {
  std::string context_id;
  std::vector<std::string> relay_urls;
  bool operator==(const ContextTarget&) const = default;
};
using HandleTarget = std::variant<IdentityTarget, ContextTarget>;

// {"Identity":{"did":...}} or {"Context":{"context_id":...,"relay_urls":[...]}}
nlohmann::ordered_json to_json(const HandleTarget& target);

enum class ResolutionLayer { Petname, HandleRegistry, Attestation, Domain, MultiLayerCorroborated };
std::string_view to_name(ResolutionLayer layer);

struct ResolutionPath {
  ResolutionLayer layer;
  std::string source;
  std::optional<std::string> source_id;
  std::uint64_t resolved_at;
  bool operator==(const ResolutionPath&) const = default;
};

struct TrustLevel {
  enum class Kind {
    DirectExchange,
    LocalPetname,
    MultiLayerCorroborated,
    DomainVerified,
    AttestationVerified,
    HandleRegistryVerified
  };
  Kind kind;
  std::vector<ResolutionPath> sources;  // MultiLayerCorroborated only
  bool operator==(const TrustLevel&) const = default;
};
std::string_view to_name(TrustLevel::Kind kind);

struct IdentityResolution {
  DID did;
  TrustLevel trust_level;
  ResolutionPath resolution_path;
  bool operator==(const IdentityResolution&) const = default;
};
struct ContextResolution {
  std::string context_id;
  std::vector<std::string> relay_urls;
  std::optional<std::string> mode;
  TrustLevel trust_level;
  ResolutionPath resolution_path;
  bool operator==(const ContextResolution&) const = default;
};
using AddressResolution = std::variant<IdentityResolution, ContextResolution>;

// Local petnames as one layer of address resolution.
class PetnameStore {
 public:
  virtual ~PetnameStore() = default;
  virtual std::vector<AddressResolution> resolve_petname(std::string_view name,
                                                         const clock::Clock& clock) const = 0;
};

struct DiscoveryQuery {
  std::optional<std::vector<std::string>> capability_filter;
  std::optional<std::vector<std::string>> keywords;
  std::optional<std::chrono::nanoseconds> min_history;
};
// Absent members are null; min_history is {"secs":..,"nanos":..}.
nlohmann::ordered_json to_json(const DiscoveryQuery& query);

struct DiscoveryError {
  enum class Kind { ResolutionFailed, NoCapabilitiesService, InvalidCapabilities, Cache };
  Kind kind;
  std::string detail;
  std::string text() const;
};

inline constexpr std::size_t MAX_LOCAL_PART_LENGTH = 64;

struct AddressingError {
  enum class Kind {
    EmptyAddress,
    LocalPartTooLong,
    InvalidLocalPartCharacters,
    LocalPartEdge,
    ConsecutivePeriods,
    NotFound,
    Resolution
  };
  Kind kind;
  std::string address_or_layer;  // NotFound: the address; Resolution: the layer
  std::string message;           // Resolution only
  std::string text() const;
  bool operator==(const AddressingError&) const = default;
};

}  // namespace qor::protocol::discovery
