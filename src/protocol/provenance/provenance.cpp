#include "protocol/provenance/provenance.h"

namespace qor::protocol::provenance {

namespace {
constexpr std::string_view SOURCE_TYPE_NAMES[] = {"Persistent", "Ephemeral", "Summary"};
constexpr std::string_view POLICY_NAMES[] = {"Full", "Pseudonymized", "Redacted"};
}  // namespace

std::string_view to_name(SourceType t) { return SOURCE_TYPE_NAMES[static_cast<int>(t)]; }
std::optional<SourceType> source_type_from_name(std::string_view name) {
  for (int i = 0; i < 3; ++i)
    if (SOURCE_TYPE_NAMES[i] == name) return static_cast<SourceType>(i);
  return std::nullopt;
}

std::string_view to_name(CounterpartyPolicy p) { return POLICY_NAMES[static_cast<int>(p)]; }
std::optional<CounterpartyPolicy> counterparty_policy_from_name(std::string_view name) {
  for (int i = 0; i < 3; ++i)
    if (POLICY_NAMES[i] == name) return static_cast<CounterpartyPolicy>(i);
  return std::nullopt;
}

}  // namespace qor::protocol::provenance
