#pragma once
// Builds a provenance record for outgoing data and rewrites its counterparties.
#include <optional>
#include <string>
#include <string_view>

#include "protocol/provenance/provenance.h"

namespace qor::protocol::provenance::attach {

struct SourceContextInfo {
  DiscoveryMethod discovery_method = OutOfBand{};
  std::string source_context;
  std::vector<did::DID> counterparties;
  std::optional<std::string> purpose;
  Age age;
  SourceType source_type = SourceType::Persistent;
  params::MemoryScope memory_scope = params::MemoryScope::Full;
  CounterpartyPolicy counterparty_policy = CounterpartyPolicy::Full;
};

struct PaymentDetails {
  std::optional<Amount> amount;
  std::optional<std::string> adapter;
  std::optional<std::array<std::uint8_t, 32>> receipt_id;
};

DataProvenance attach_provenance(const SourceContextInfo& source, std::string_view target_context_id,
                                 const DataProvenance* parent, std::optional<util::ByteView> pseudonym_key,
                                 const std::optional<PaymentDetails>& payment);

// "did:pseudo:" + hex(SHA-256("QOR-PSEUDONYM-V1:" || u32 len key || u32 len context || u32 len did)).
std::string pseudonymize_did(const did::DID& did, std::string_view context, util::ByteView key);
void redact_counterparties(DataProvenance& p);
void pseudonymize_counterparties(DataProvenance& p, util::ByteView key);

}  // namespace qor::protocol::provenance::attach
