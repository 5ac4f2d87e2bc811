#include "protocol/provenance/attach.h"

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace qor::protocol::provenance::attach {

namespace {
void put_var(primitives::Sha256& h, util::ByteView b) {
  std::uint8_t len[4];
  for (int i = 0; i < 4; ++i) len[i] = static_cast<std::uint8_t>(b.size() >> (8 * (3 - i)));
  h.update(util::ByteView(len, 4)).update(b);
}
}  // namespace

std::string pseudonymize_did(const did::DID& did, std::string_view context, util::ByteView key) {
  primitives::Sha256 h;
  h.update(util::as_bytes("QOR-PSEUDONYM-V1:"));
  put_var(h, key);
  put_var(h, util::as_bytes(context));
  put_var(h, util::as_bytes(did.as_str()));
  return "did:pseudo:" + util::hex_encode(h.finish());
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
