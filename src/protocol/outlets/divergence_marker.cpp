#include "protocol/outlets/divergence_marker.h"

#include <algorithm>

#include "primitives/primitives.h"
#include "protocol/crypto/canonical.h"

namespace qor::protocol::context::outlets::cross_context_saga {

namespace {

namespace canonical = qor::protocol::crypto::canonical;
using canonical::CanonicalField;

CrossContextSagaError preimage_error(std::string detail) {
  return {CrossContextSagaError::Kind::PreimageConstruction, std::move(detail)};
}

}  // namespace

tl::expected<Hash32, CrossContextSagaError> CrossContextDivergenceMarker::signing_preimage() const {
  auto hash = canonical::canonical_hash(
      util::as_bytes(DIVERGENCE_TAG),
      {CanonicalField::var_bytes(std::string_view(saga_id)), CanonicalField::raw(nonce),
       CanonicalField::u8(committed_side == CommittedSide::Caller ? 0 : 1),
       CanonicalField::var_bytes(std::string_view(committed_event_id))});
  if (!hash) return tl::unexpected(preimage_error(hash.error().message()));
  return *hash;
}

tl::expected<CrossContextDivergenceMarker, CrossContextSagaError> CrossContextDivergenceMarker::sign(
    SigningSeed key, std::string saga_id, Nonce16 nonce, CommittedSide committed_side,
    std::string committed_event_id) {
  CrossContextDivergenceMarker m{std::move(saga_id), nonce, committed_side, std::move(committed_event_id), {}};
  auto hash = m.signing_preimage();
  if (!hash) return tl::unexpected(hash.error());
  auto sig = primitives::ed25519_sign(util::ByteView(key.data(), key.size()), *hash);
  if (!sig || sig->size() != m.signature.size()) return tl::unexpected(preimage_error("signing failed"));
  std::copy(sig->begin(), sig->end(), m.signature.begin());
  return m;
}

std::string to_json_string(const CrossContextDivergenceMarker& marker) {
  // Texts, a side name and byte arrays: nothing here can fail to encode.
  return record::to_json_string(marker).value_or(std::string());
}

}  // namespace qor::protocol::context::outlets::cross_context_saga
