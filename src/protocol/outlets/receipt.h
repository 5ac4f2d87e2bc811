#pragma once
// The target context's signed receipt of one cross-context outlet
// invocation. The signature covers the first nine fields through their
// canonical hash (the output through its SHA-256 only).
//
// MessagePack: a map of the ten fields by name, or an array of ten; JSON: the
// RFC 8785 form (byte fields as arrays of integers) is the only one written,
// and the reader takes an object or an array of ten.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "did/did.h"
#include "did/did_codec.h"
#include "protocol/codec/field_codecs.h"
#include "protocol/outlets/saga_error.h"
#include "record/record.h"

namespace qor::protocol::context::outlets::cross_context_saga {

using Hash32 = std::array<std::uint8_t, 32>;
using Nonce16 = std::array<std::uint8_t, 16>;
using Signature64 = std::array<std::uint8_t, 64>;
// An Ed25519 key as its 32-byte seed (signing) or its public key (verifying).
using SigningSeed = std::span<const std::uint8_t, 32>;
using VerifyingKey = std::span<const std::uint8_t, 32>;

inline constexpr std::string_view RECEIPT_TAG = "QOR-XCTX-RECEIPT-V1:";

struct CrossContextOutletReceipt {
  Hash32 caller_context_id{};
  Hash32 target_context_id{};
  did::DID caller_did;  // taken as text, never checked
  Nonce16 nonce{};
  std::string outlet_registration_id;
  util::Bytes output_jcs;  // the output as canonical JSON; read back up to 524,288 bytes
  std::string outlet_invoked_event_id;
  std::uint8_t chain_depth = 0;
  std::uint64_t timestamp_ms = 0;  // exact in canonical JSON only below 2^53
  Signature64 signature{};

  // The 32-byte canonical hash of the first nine fields.
  tl::expected<Hash32, CrossContextSagaError> signing_preimage() const;

  // The receipt with its signature. Refuses (PreimageConstruction) a text
  // of 2^32 bytes or more, and an output longer than the readers take, so
  // that every receipt made can be stored and read back.
  static tl::expected<CrossContextOutletReceipt, CrossContextSagaError> sign(
      SigningSeed key, Hash32 caller_context_id, Hash32 target_context_id, did::DID caller_did, Nonce16 nonce,
      std::string outlet_registration_id, util::Bytes output_jcs, std::string outlet_invoked_event_id,
      std::uint8_t chain_depth, std::uint64_t timestamp_ms);

  // Strict Ed25519 over the canonical hash; nothing else is looked at.
  tl::expected<void, CrossContextSagaError> verify(VerifyingKey key) const;

  bool operator==(const CrossContextOutletReceipt&) const = default;

  static constexpr std::string_view record_name = "CrossContextOutletReceipt";
  static constexpr auto fields() {
    namespace fc = qor::protocol::field_codecs;
    using R = CrossContextOutletReceipt;
    return std::tuple{
        record::field("caller_context_id", &R::caller_context_id, fc::hash_32_codec{}),
        record::field("target_context_id", &R::target_context_id, fc::hash_32_codec{}),
        record::field("caller_did", &R::caller_did),
        record::field("nonce", &R::nonce, fc::nonce_16_codec{}),
        record::field("outlet_registration_id", &R::outlet_registration_id),
        record::field("output_jcs", &R::output_jcs, fc::bounded_bytes_codec{}),
        record::field("outlet_invoked_event_id", &R::outlet_invoked_event_id),
        record::field("chain_depth", &R::chain_depth),
        record::field("timestamp_ms", &R::timestamp_ms),
        record::field("signature", &R::signature, fc::signature_64_codec{}),
    };
  }
};

// RFC 8785 bytes of the receipt, as the target hands it to the coordinator.
tl::expected<util::Bytes, std::string> to_canonical_json(const CrossContextOutletReceipt& receipt);
record::Result<CrossContextOutletReceipt> receipt_from_json(std::string_view text);
record::Result<CrossContextOutletReceipt> receipt_from_msgpack(util::ByteView bytes);

}  // namespace qor::protocol::context::outlets::cross_context_saga
