#pragma once
// Bridged messages of shadows: sealed with the shadow's sender key and
// carried with their bridge provenance mark.
#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "protocol/bridge/provenance.h"
#include "protocol/crypto/sender_keys.h"

namespace qor::protocol::bridge::envelope {

using provenance::BridgeProvenance;
using protocol::provenance::DataProvenance;

inline constexpr std::string_view SENDER_KEY_ENCRYPTION = "sender_key";

struct SenderKeyEnvelope {
  std::string sender_did;
  std::string encryption_type;
  util::Bytes ciphertext;  // nonce (12) || ciphertext || tag (16)
  BridgeProvenance bridge_provenance;
  std::optional<std::string> platform_message_id;
  std::optional<std::uint64_t> platform_timestamp;

  bool operator==(const SenderKeyEnvelope&) const = default;

  static constexpr std::string_view record_name = "SenderKeyEnvelope";
  static constexpr auto fields() {
    using record::field;
    using E = SenderKeyEnvelope;
    return std::tuple{field("sender_did", &E::sender_did),
                      field("encryption_type", &E::encryption_type),
                      field("ciphertext", &E::ciphertext),
                      field("bridge_provenance", &E::bridge_provenance),
                      field("platform_message_id", &E::platform_message_id, record::SKIP_IF_ABSENT),
                      field("platform_timestamp", &E::platform_timestamp, record::SKIP_IF_ABSENT)};
  }
};

struct SealShadowEnvelopeParams {
  DataProvenance provenance;
  std::optional<std::uint64_t> platform_timestamp;
  std::optional<std::string> platform_message_id;
  const ShadowIdentity& shadow;
  const BridgeConnector& connector;
  const crypto::sender_keys::SenderKey& sender_key;
  util::ByteView plaintext;
  std::string context_id;
  std::uint64_t epoch = 0;
  std::uint64_t sequence = 0;
};

tl::expected<SenderKeyEnvelope, crypto::sender_keys::SenderKeyError> seal_shadow_envelope(
    const SealShadowEnvelopeParams& params);

// The binding values must be those used at sealing; any difference fails
// like a wrong key.
tl::expected<util::Bytes, crypto::sender_keys::SenderKeyError> open_shadow_envelope(
    const SenderKeyEnvelope& envelope, const crypto::sender_keys::SenderKey& sender_key, std::string_view context_id,
    std::string_view sender_did, std::uint64_t epoch, std::uint64_t sequence);

}  // namespace qor::protocol::bridge::envelope
