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

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "did/did.h"
#include "protocol/params/context_mode.h"
#include "record/record.h"

namespace qor::protocol::provenance {

enum class SourceType : std::uint8_t { Persistent = 0, Ephemeral = 1, Summary = 2 };
std::string_view to_name(SourceType t);
std::optional<SourceType> source_type_from_name(std::string_view name);

struct SharedContext : record::Newtype<std::string, SharedContext> {};
struct Registry : record::Newtype<std::string, Registry> {};
struct OutOfBand : record::Unit {};
struct DiscoveryMethod : std::variant<SharedContext, Registry, OutOfBand> {
  using variant::variant;
};

enum class CounterpartyPolicy : std::uint8_t { Full = 0, Pseudonymized = 1, Redacted = 2 };
std::string_view to_name(CounterpartyPolicy p);
std::optional<CounterpartyPolicy> counterparty_policy_from_name(std::string_view name);

using Age = record::Duration;

// Counterparty DIDs as an array of their texts.
struct DidListCodec {
  static void write(msgpack::Writer& w, const std::vector<did::DID>& v, const record::WriteOptions&);
  static record::Status read(msgpack::Reader& r, std::vector<did::DID>& out);
  static record::Json to_json(const std::vector<did::DID>& v);
  static record::Status read_json(jsonio::Reader& r, std::vector<did::DID>& out);
};

using Amount = std::uint64_t;

// Canonical decimal text of an amount: digits only, no sign, no leading zero
// but for 0 itself, at most 2^64 - 1.
std::optional<Amount> parse_canonical_amount(std::string_view text);

// An optional amount: an unsigned integer in MessagePack (signed encodings are
// refused), its decimal digits as a string in JSON, nil/null when absent.
struct OptionalAmountCodec {
  using Value = std::optional<Amount>;
  static void write(msgpack::Writer& w, const Value& v, const record::WriteOptions&);
  static record::Status read(msgpack::Reader& r, Value& out);
  static record::Json to_json(const Value& v);
  static record::Status read_json(jsonio::Reader& r, Value& out);
};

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

  static constexpr std::string_view record_name = "DataProvenance";
  static constexpr auto fields() {
    using P = DataProvenance;
    return std::tuple{record::field("source_context", &P::source_context),
                      record::field("source_type", &P::source_type),
                      record::field("counterparties", &P::counterparties, DidListCodec{}),
                      record::field("purpose", &P::purpose),
                      record::field("discovery_method", &P::discovery_method),
                      record::field("age", &P::age),
                      record::field("memory_scope", &P::memory_scope),
                      record::field("chain_depth", &P::chain_depth),
                      record::field("chain_path", &P::chain_path),
                      record::field("payment_amount", &P::payment_amount, OptionalAmountCodec{}, record::DEFAULT),
                      record::field("payment_adapter", &P::payment_adapter),
                      record::field("payment_receipt_id", &P::payment_receipt_id)};
  }
};

// The positional MessagePack form, which provenance hashes are taken over.
tl::expected<util::Bytes, std::string> positional_bytes(const DataProvenance& p);

}  // namespace qor::protocol::provenance

template <>
struct record::EnumNames<qor::protocol::provenance::SourceType> {
  using E = qor::protocol::provenance::SourceType;
  static constexpr std::string_view name = "SourceType";
  static constexpr std::array<std::pair<std::string_view, E>, 3> variants{
      {{"Persistent", E::Persistent}, {"Ephemeral", E::Ephemeral}, {"Summary", E::Summary}}};
};

template <>
struct record::EnumNames<qor::protocol::provenance::CounterpartyPolicy> {
  using E = qor::protocol::provenance::CounterpartyPolicy;
  static constexpr std::string_view name = "CounterpartyPolicy";
  static constexpr std::array<std::pair<std::string_view, E>, 3> variants{
      {{"Full", E::Full}, {"Pseudonymized", E::Pseudonymized}, {"Redacted", E::Redacted}}};
};

template <>
struct record::EnumNames<qor::protocol::provenance::DiscoveryMethod> {
  static constexpr std::string_view name = "DiscoveryMethod";
  static constexpr std::array<std::string_view, 3> names{"SharedContext", "Registry", "OutOfBand"};
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 1> aliases{{{"None", 2}}};
  static constexpr std::array<std::string_view, 4> expected{"SharedContext", "Registry", "None", "OutOfBand"};
};
