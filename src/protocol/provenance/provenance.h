#pragma once
// Where data that leaves a context came from: source, counterparties (as the
// context's policy allows), purpose, discovery, age, chain and payment.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bytes/bytes.h"
#include "did/did.h"
#include "protocol/params/context_mode.h"

namespace qor::protocol::provenance {

enum class SourceType : std::uint8_t { Persistent = 0, Ephemeral = 1, Summary = 2 };
std::string_view to_name(SourceType t);
std::optional<SourceType> source_type_from_name(std::string_view name);

struct SharedContext {
  std::string text;
  bool operator==(const SharedContext&) const = default;
};
struct Registry {
  std::string text;
  bool operator==(const Registry&) const = default;
};
struct OutOfBand {
  bool operator==(const OutOfBand&) const = default;
};
using DiscoveryMethod = std::variant<SharedContext, Registry, OutOfBand>;

enum class CounterpartyPolicy : std::uint8_t { Full = 0, Pseudonymized = 1, Redacted = 2 };
std::string_view to_name(CounterpartyPolicy p);
std::optional<CounterpartyPolicy> counterparty_policy_from_name(std::string_view name);

struct Age {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000
  bool operator==(const Age&) const = default;
};

using Amount = std::uint64_t;

struct DataProvenance {
  std::string source_context;
  SourceType source_type = SourceType::Persistent;
  std::vector<did::DID> counterparties;
  std::optional<std::string> purpose;
  DiscoveryMethod discovery_method = OutOfBand{};
  Age age;
  params::MemoryScope memory_scope = params::MemoryScope::Full;
  std::uint8_t chain_depth = 0;
  std::optional<std::vector<std::string>> chain_path;
  std::optional<Amount> payment_amount;
  std::optional<std::string> payment_adapter;
  std::optional<std::array<std::uint8_t, 32>> payment_receipt_id;
  bool operator==(const DataProvenance&) const = default;
};

}  // namespace qor::protocol::provenance
