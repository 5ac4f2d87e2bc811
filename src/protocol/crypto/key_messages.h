#pragma once
// The control message in which sender keys travel between members, with its
// four kinds tagged by "msg_type".
#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "did/did.h"
#include "did/did_codec.h"
#include "protocol/crypto/sender_keys.h"
#include "protocol/codec/field_codecs.h"
#include "record/record.h"

namespace qor::protocol::crypto::sender_keys::key_protocol_verify {

inline constexpr std::size_t MAX_DISTRIBUTION_MESSAGE_LEN = 65'536;

struct SenderKeyEpochAdvance {
  std::string sender_did;
  std::uint64_t epoch = 0;
  did::SigningKeyId signer_key_ref = did::SigningKeyId::Active;
  std::array<std::uint8_t, 64> signature{};
  bool operator==(const SenderKeyEpochAdvance&) const = default;
  static constexpr std::string_view record_name = "SenderKeyEpochAdvance";
  static constexpr auto fields() {
    using R = SenderKeyEpochAdvance;
    namespace fc = field_codecs;
    return std::tuple{record::field("sender_did", &R::sender_did), record::field("epoch", &R::epoch),
                      record::field("signer_key_ref", &R::signer_key_ref, record::DEFAULT),
                      record::field("signature", &R::signature, fc::signature_64_codec{})};
  }
};

struct SenderKeyRequest {
  std::string requester_did;
  std::string sender_did;
  std::uint64_t epoch = 0;
  std::array<std::uint8_t, 32> wrapping_pubkey{};
  std::array<std::uint8_t, 16> nonce{};
  std::uint64_t timestamp = 0;
  std::array<std::uint8_t, 64> signature{};
  bool operator==(const SenderKeyRequest&) const = default;
  static constexpr std::string_view record_name = "SenderKeyRequest";
  static constexpr auto fields() {
    using R = SenderKeyRequest;
    namespace fc = field_codecs;
    return std::tuple{record::field("requester_did", &R::requester_did),
                      record::field("sender_did", &R::sender_did),
                      record::field("epoch", &R::epoch),
                      record::field("wrapping_pubkey", &R::wrapping_pubkey, fc::pubkey_32_codec{}),
                      record::field("nonce", &R::nonce, fc::nonce_16_codec{}),
                      record::field("timestamp", &R::timestamp),
                      record::field("signature", &R::signature, fc::signature_64_codec{})};
  }
};

struct SenderKeyResponse {
  std::string sender_did;
  std::uint64_t epoch = 0;
  std::array<std::uint8_t, 48> hpke_sealed_key{};
  std::array<std::uint8_t, 32> ephemeral_pubkey{};
  std::array<std::uint8_t, 16> request_nonce{};
  bool operator==(const SenderKeyResponse&) const = default;
  static constexpr std::string_view record_name = "SenderKeyResponse";
  static constexpr auto fields() {
    using R = SenderKeyResponse;
    namespace fc = field_codecs;
    return std::tuple{record::field("sender_did", &R::sender_did), record::field("epoch", &R::epoch),
                      record::field("hpke_sealed_key", &R::hpke_sealed_key, fc::hpke_sealed_48_codec{}),
                      record::field("ephemeral_pubkey", &R::ephemeral_pubkey, fc::pubkey_32_codec{}),
                      record::field("request_nonce", &R::request_nonce, fc::nonce_16_codec{})};
  }
};

struct BlockNotification {
  std::string type;
  std::string blocker;
  std::string blocked;
  did::SigningKeyId signing_key_id = did::SigningKeyId::Active;
  std::uint64_t timestamp = 0;
  std::array<std::uint8_t, 64> signature{};
  bool operator==(const BlockNotification&) const = default;
  static constexpr std::string_view record_name = "BlockNotification";
  static constexpr auto fields() {
    using R = BlockNotification;
    namespace fc = field_codecs;
    return std::tuple{record::field("type", &R::type), record::field("blocker", &R::blocker),
                      record::field("blocked", &R::blocked),
                      record::field("signing_key_id", &R::signing_key_id, record::DEFAULT),
                      record::field("timestamp", &R::timestamp),
                      record::field("signature", &R::signature, fc::signature_64_codec{})};
  }
};

// Kinds in wire order: "epoch_advance", "key_request", "key_response", "block_notification".
struct SenderKeyDistributionMessage
    : std::variant<SenderKeyEpochAdvance, SenderKeyRequest, SenderKeyResponse, BlockNotification> {
  using variant::variant;

  tl::expected<util::Bytes, SenderKeyError> to_bytes() const;
  static tl::expected<SenderKeyDistributionMessage, SenderKeyError> from_bytes(util::ByteView bytes);
};

// A received key_response is accepted only from the sender that the MLS layer
// authenticated: the message carries no signature of its own, so its
// sender_did field must name that sender and the key is opened under it.
tl::expected<SenderKey, SenderKeyError> accept_key_response(const SenderKeyDistributionMessage& message,
                                                            std::string_view authenticated_sender_did,
                                                            std::string_view context_id,
                                                            util::ByteView wrapping_secret);

}  // namespace qor::protocol::crypto::sender_keys::key_protocol_verify
