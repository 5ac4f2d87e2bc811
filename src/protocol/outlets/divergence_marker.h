#pragma once
// A side's signed statement that one side of a cross-context saga committed
// while the other did not. Written as compact JSON only (byte fields as
// arrays of integers); there is no reader and no verifier.
#include <string>
#include <string_view>
#include <tuple>

#include <tl/expected.hpp>

#include "protocol/codec/field_codecs.h"
#include "protocol/outlets/committed_side.h"
#include "protocol/outlets/receipt.h"
#include "protocol/outlets/saga_error.h"
#include "record/record.h"

namespace qor::protocol::context::outlets::cross_context_saga {

inline constexpr std::string_view DIVERGENCE_TAG = "QOR-XCTX-DIVERGENCE-V1:";

struct CrossContextDivergenceMarker {
  std::string saga_id;
  Nonce16 nonce{};
  CommittedSide committed_side = CommittedSide::Caller;
  std::string committed_event_id;
  Signature64 signature{};

  // The 32-byte canonical hash of the first four fields.
  tl::expected<Hash32, CrossContextSagaError> signing_preimage() const;
  static tl::expected<CrossContextDivergenceMarker, CrossContextSagaError> sign(SigningSeed key, std::string saga_id,
                                                                                Nonce16 nonce,
                                                                                CommittedSide committed_side,
                                                                                std::string committed_event_id);

  bool operator==(const CrossContextDivergenceMarker&) const = default;

  static constexpr std::string_view record_name = "CrossContextDivergenceMarker";
  static constexpr auto fields() {
    namespace fc = qor::protocol::field_codecs;
    using M = CrossContextDivergenceMarker;
    return std::tuple{
        record::field("saga_id", &M::saga_id),
        record::field("nonce", &M::nonce, fc::nonce_16_codec{}),
        record::field("committed_side", &M::committed_side),
        record::field("committed_event_id", &M::committed_event_id),
        record::field("signature", &M::signature, fc::signature_64_codec{}),
    };
  }
};

// {"saga_id":...,"nonce":[16 integers],"committed_side":"caller"|"target",
//  "committed_event_id":...,"signature":[64 integers]}
std::string to_json_string(const CrossContextDivergenceMarker& marker);

}  // namespace qor::protocol::context::outlets::cross_context_saga
