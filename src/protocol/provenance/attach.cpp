#include "protocol/provenance/attach.h"

#include "bytes/cursor.h"
#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace qor::protocol::provenance::attach {

std::string pseudonymize_did(const did::DID& did, std::string_view context, util::ByteView key) {
  // Lengths are u32: an input of 4 GiB or more empties the builder, and its
  // digest then matches no real preimage (the domain tag is missing).
  util::ByteWriter w;
  w.raw("QOR-PSEUDONYM-V1:").u32_prefixed(key).u32_prefixed(context).u32_prefixed(did.as_str());
  return "did:pseudo:" + util::hex_encode(primitives::sha256(w.view()));
}

void redact_counterparties(DataProvenance& p) { p.counterparties.clear(); }

void pseudonymize_counterparties(DataProvenance& p, util::ByteView key) {
  for (auto& c : p.counterparties) c = did::DID(pseudonymize_did(c, p.source_context, key));
}

DataProvenance attach_provenance(const SourceContextInfo& source, std::string_view /*target_context_id*/,
                                 const DataProvenance* parent, std::optional<util::ByteView> pseudonym_key,
                                 const std::optional<PaymentDetails>& payment) {
  DataProvenance p;
  p.source_context = source.source_context;
  p.source_type = source.source_type;
  p.purpose = source.purpose;
  p.discovery_method = source.discovery_method;
  p.age = source.age;
  p.memory_scope = source.memory_scope;
  if (parent) {
    p.chain_depth = parent->chain_depth == 255 ? 255 : static_cast<std::uint8_t>(parent->chain_depth + 1);
    p.chain_path = parent->chain_path.value_or(std::vector<std::string>{});
    p.chain_path->push_back(source.source_context);
  }
  switch (source.counterparty_policy) {
    case CounterpartyPolicy::Full:
      p.counterparties = source.counterparties;
      break;
    case CounterpartyPolicy::Pseudonymized:
      if (pseudonym_key)
        for (const auto& c : source.counterparties)
          p.counterparties.emplace_back(pseudonymize_did(c, source.source_context, *pseudonym_key));
      break;
    case CounterpartyPolicy::Redacted:
      break;
  }
  if (payment) {
    p.payment_amount = payment->amount;
    p.payment_adapter = payment->adapter;
    p.payment_receipt_id = payment->receipt_id;
  }
  return p;
}

}  // namespace qor::protocol::provenance::attach
