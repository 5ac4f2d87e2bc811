#include "protocol/outlets/receipt.h"

#include <algorithm>

#include "crypto/signature.h"
#include "jcs/jcs.h"
#include "primitives/primitives.h"
#include "protocol/crypto/canonical.h"

namespace qor::protocol::context::outlets::cross_context_saga {

namespace {

namespace canonical = qor::protocol::crypto::canonical;
using canonical::CanonicalField;

CrossContextSagaError preimage_error_receipt(std::string detail) {
  return {CrossContextSagaError::Kind::PreimageConstruction, std::move(detail)};
}

}  // namespace

tl::expected<Hash32, CrossContextSagaError> CrossContextOutletReceipt::signing_preimage() const {
  const Hash32 output_digest = primitives::sha256(output_jcs);
  auto hash = canonical::canonical_hash(util::as_bytes(RECEIPT_TAG),
                                        {CanonicalField::bytes32(caller_context_id),
                                         CanonicalField::bytes32(target_context_id),
                                         CanonicalField::var_bytes(std::string_view(caller_did.as_str())),
                                         CanonicalField::raw(nonce),
                                         CanonicalField::var_bytes(std::string_view(outlet_registration_id)),
                                         CanonicalField::bytes32(output_digest),
                                         CanonicalField::var_bytes(std::string_view(outlet_invoked_event_id)),
                                         CanonicalField::u8(chain_depth),
                                         CanonicalField::u64(timestamp_ms)});
  if (!hash) return tl::unexpected(preimage_error_receipt(hash.error().message()));
  return *hash;
}

tl::expected<CrossContextOutletReceipt, CrossContextSagaError> CrossContextOutletReceipt::sign(
    SigningSeed key, Hash32 caller_context_id, Hash32 target_context_id, did::DID caller_did, Nonce16 nonce,
    std::string outlet_registration_id, util::Bytes output_jcs, std::string outlet_invoked_event_id,
    std::uint8_t chain_depth, std::uint64_t timestamp_ms) {
  if (output_jcs.size() > field_codecs::MAX_BOUNDED_BYTES) {
    return tl::unexpected(preimage_error_receipt("binary field exceeds " + std::to_string(field_codecs::MAX_BOUNDED_BYTES) +
                                         " byte limit (got " + std::to_string(output_jcs.size()) + " bytes)"));
  }
  CrossContextOutletReceipt r{caller_context_id,
                              target_context_id,
                              std::move(caller_did),
                              nonce,
                              std::move(outlet_registration_id),
                              std::move(output_jcs),
                              std::move(outlet_invoked_event_id),
                              chain_depth,
                              timestamp_ms,
                              {}};
  auto hash = r.signing_preimage();
  if (!hash) return tl::unexpected(hash.error());
  // A 32-byte seed always signs.
  auto sig = primitives::ed25519_sign(util::ByteView(key.data(), key.size()), *hash);
  if (!sig || sig->size() != r.signature.size()) return tl::unexpected(preimage_error_receipt("signing failed"));
  std::copy(sig->begin(), sig->end(), r.signature.begin());
  return r;
}

tl::expected<void, CrossContextSagaError> CrossContextOutletReceipt::verify(VerifyingKey key) const {
  auto hash = signing_preimage();
  if (!hash) return tl::unexpected(hash.error());
  if (!qor::crypto::verify_ed25519_signature(key, *hash, signature)) {
    return tl::unexpected(
        CrossContextSagaError{CrossContextSagaError::Kind::SignatureVerification, "signature error"});
  }
  return {};
}

tl::expected<util::Bytes, std::string> to_canonical_json(const CrossContextOutletReceipt& receipt) {
  auto value = record::to_json_value(receipt);
  if (!value) return tl::unexpected(value.error().message);
  return jcs::to_vec(*value);
}

record::Result<CrossContextOutletReceipt> receipt_from_json(std::string_view text) {
  return record::from_json<CrossContextOutletReceipt>(text);
}

record::Result<CrossContextOutletReceipt> receipt_from_msgpack(util::ByteView bytes) {
  return record::from_msgpack<CrossContextOutletReceipt>(bytes);
}

}  // namespace qor::protocol::context::outlets::cross_context_saga
