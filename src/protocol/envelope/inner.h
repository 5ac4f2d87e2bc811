#pragma once
// The signed record that carries one message of a context between members,
// inside every encryption layer.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"
#include "did/did.h"
#include "msgpack/value.h"
#include "protocol/envelope/error.h"

namespace record {
struct Rules;
}

namespace qor::protocol::envelope::inner {

inline constexpr std::uint16_t INNER_VERSION = 0x0100;
inline constexpr std::string_view INNER_ENVELOPE_TAG = "QOR-INNER-ENVELOPE-V1:";
inline constexpr std::size_t MAX_INNER_ENVELOPE_LEN = 589'824;
inline constexpr std::size_t MAX_PAYLOAD_LEN = 524'288;

enum class MessageType : std::uint8_t {
  Content = 0,
  Signaling = 1,
  KeyDistribution = 2,
  Recovery = 3,
  ConsistencyCheckpoint = 4,
  Heartbeat = 5,
};
std::string_view to_name(MessageType t);
// The variant name, as debug output shows it.
inline std::ostream& operator<<(std::ostream& os, MessageType t) { return os << to_name(t); }

struct Provenance {
  std::string source;
  std::optional<std::string> upstream_hash;
  bool operator==(const Provenance&) const = default;

  // Field table and reading rules: protocol/envelope/records.h.
  static constexpr std::string_view record_name = "Provenance";
  static constexpr auto fields();
  static constexpr record::Rules rules();
};

// Unknown entries of the encoded map, kept in the order read and written back
// after the known fields; never signed.
using Extensions = std::vector<std::pair<std::string, msgpack::Value>>;

struct InnerEnvelope {
  std::uint16_t version = INNER_VERSION;
  std::string context_id;
  std::string sender_did;
  std::uint64_t epoch = 0;
  std::uint64_t generation = 0;
  std::uint64_t sequence = 0;
  std::uint64_t timestamp = 0;
  MessageType message_type = MessageType::Content;
  std::array<std::uint8_t, 32> payload_hash{};
  util::Bytes payload;
  std::optional<Provenance> provenance;
  std::array<std::uint8_t, 32> provenance_hash{};
  did::SigningKeyId signing_key_id = did::SigningKeyId::Active;
  std::array<std::uint8_t, 64> signature{};
  Extensions extensions;

  bool operator==(const InnerEnvelope&) const = default;

  // Field table and reading rules: protocol/envelope/records.h.
  static constexpr std::string_view record_name = "InnerEnvelope";
  static constexpr auto fields();
  static constexpr record::Rules rules();
  static constexpr auto unknown_entries = &InnerEnvelope::extensions;
};

}  // namespace qor::protocol::envelope::inner

namespace qor::protocol::envelope::inner {

// What is signed, before hashing: texts and payload are borrowed.
struct InnerEnvelopeParams {
  std::optional<Provenance> provenance;
  std::string_view context_id;
  std::string_view sender_did;
  util::ByteView payload;  // unpadded
  std::uint64_t epoch = 0;
  std::uint64_t generation = 0;
  std::uint64_t sequence = 0;
  std::uint64_t timestamp = 0;
  std::uint16_t version = INNER_VERSION;
  did::SigningKeyId signing_key_id = did::SigningKeyId::Active;
  MessageType message_type = MessageType::Content;
};

tl::expected<InnerEnvelope, EnvelopeError> from_bytes(util::ByteView bytes);
// Always a map: the known fields in wire order, then the unknown entries.
tl::expected<util::Bytes, EnvelopeError> to_bytes(const InnerEnvelope& envelope);

tl::expected<util::Bytes, EnvelopeError> compute_canonical_hash(const InnerEnvelopeParams& params,
                                                                util::ByteView payload_hash,
                                                                util::ByteView provenance_hash);
tl::expected<util::Bytes, EnvelopeError> compute_provenance_hash(const std::optional<Provenance>& provenance);
// true: the signature verifies under the key; false: it does not.
tl::expected<bool, EnvelopeError> verify_inner_signature(const InnerEnvelope& envelope, util::ByteView public_key);

// Signs a 32-byte digest (key custody, in the system).
using Signer = std::function<tl::expected<std::array<std::uint8_t, 64>, std::string>(util::ByteView digest)>;
// The send road's signing steps: hash the payload and provenance, sign the
// canonical hash, pad the payload into its bucket.
// A signer over an Ed25519 seed held by the caller (the seed must outlive it).
Signer seed_signer(const util::SecretBytes& seed);
tl::expected<InnerEnvelope, EnvelopeError> sign_inner_envelope(const InnerEnvelopeParams& params, const Signer& sign);

}  // namespace qor::protocol::envelope::inner
