#pragma once
// The DID document of an identity: its keys (identity, active, at most one
// agent, retired ones), who may authenticate and assert, aliases and
// services. A plain value; nothing here signs, stores or publishes it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "did/did.h"
#include "record/record.h"

namespace qor::did {

inline constexpr std::size_t MAX_RETAINED_RETIRED_AGENT_KEYS = 2;
inline constexpr std::string_view DID_CORE_CONTEXT = "https://www.w3.org/ns/did/v1";
inline constexpr std::string_view ED25519_2020_CONTEXT = "https://w3id.org/security/suites/ed25519-2020/v1";
inline constexpr std::string_view ED25519_2020_TYPE = "Ed25519VerificationKey2020";

struct VerificationMethod {
  std::string id;
  std::string type;
  std::string controller;
  std::string public_key_multibase;
  bool operator==(const VerificationMethod&) const = default;

  static constexpr std::string_view record_name = "VerificationMethod";
  static constexpr auto fields() {
    return std::tuple{record::field("id", &VerificationMethod::id), record::field("type", &VerificationMethod::type),
                      record::field("controller", &VerificationMethod::controller),
                      record::field("publicKeyMultibase", &VerificationMethod::public_key_multibase)};
  }
};

struct Service {
  std::string id;
  std::string type;
  std::string service_endpoint;
  bool operator==(const Service&) const = default;

  static constexpr std::string_view record_name = "Service";
  static constexpr auto fields() {
    return std::tuple{record::field("id", &Service::id), record::field("type", &Service::type),
                      record::field("serviceEndpoint", &Service::service_endpoint)};
  }
};

struct DidError {
  enum class Kind {
    InvalidDid,
    Serialization,
    Deserialization,
    InvalidRelayUrl,
    AgentKeyAlreadyExists,
    AgentKeyNotFound,
    MultipleAgentKeys
  };
  Kind kind;
  std::string detail;      // the payload of the text-carrying kinds
  std::uint64_t count = 0;  // MultipleAgentKeys
  std::string text() const;
  bool operator==(const DidError&) const = default;
};

template <class T>
using DidResult = tl::expected<T, DidError>;

struct MigrationProof {
  std::array<std::uint8_t, 64> signature{};
  std::array<std::uint8_t, 32> old_public_key{};
};

struct PreRotationProof {
  std::array<std::uint8_t, 32> commitment{};
  std::array<std::uint8_t, 32> revealed_key{};
};

struct DidRotationEvent {
  DID old_did;
  DID new_did;
  MigrationProof migration_proof;
  std::optional<PreRotationProof> pre_rotation_proof;
  std::uint64_t rotated_at = 0;
};

// Compact JSON, byte fields as lower-case hexadecimal.
std::string to_json(const DidRotationEvent& event);

class DidDocument {
 public:
  std::vector<std::string> context;
  std::string id;
  std::vector<VerificationMethod> verification_method;
  std::vector<std::string> authentication;
  std::vector<std::string> assertion_method;
  std::vector<std::string> also_known_as;
  std::vector<Service> service;

  bool operator==(const DidDocument&) const = default;

  static constexpr std::string_view record_name = "DidDocument";
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("@context", &DidDocument::context), field("id", &DidDocument::id),
                      field("verificationMethod", &DidDocument::verification_method),
                      field("authentication", &DidDocument::authentication),
                      field("assertionMethod", &DidDocument::assertion_method),
                      field("alsoKnownAs", &DidDocument::also_known_as, record::DEFAULT),
                      field("service", &DidDocument::service, record::DEFAULT)};
  }

  static DidDocument create(std::string_view did, util::ByteView identity_key, util::ByteView active_key,
                            const std::array<std::uint8_t, 32>& pre_rotation_commitment);
  static DidDocument create_with_agent_key(std::string_view did, util::ByteView identity_key,
                                           util::ByteView active_key,
                                           const std::array<std::uint8_t, 32>& pre_rotation_commitment,
                                           std::optional<util::ByteView> agent_key);

  DidResult<void> add_agent_key(util::ByteView agent_key);
  DidResult<void> remove_agent_key();
  DidResult<void> rotate_agent_key(util::ByteView new_agent_key, std::uint64_t retirement_number);
  void retire_active_key(util::ByteView new_active_key, std::uint64_t retirement_number);
  DidResult<void> add_relay_service(std::string_view url);
  void set_also_known_as(std::string alias);
  void retire_operational_keys_for_migration();

  bool has_agent_key() const;
  const VerificationMethod* agent_verification_method() const;
  const VerificationMethod* verification_method_by_fragment(std::string_view fragment) const;
  std::vector<std::string> relay_service_urls() const;
  const Service* pre_rotation_service() const;
  std::vector<std::pair<std::string, std::vector<std::string>>> broadcast_context_entries() const;

  // Pretty-printed JSON (two-space indent, no trailing newline).
  std::string to_json() const;
  // The JSON object (or array) of the document, with surrounding whitespace.
  static DidResult<DidDocument> from_json(std::string_view text);

 private:
  VerificationMethod make_method(std::string_view fragment, util::ByteView key) const;
};

// "z" followed by the base58btc encoding of exactly these bytes.
std::string multibase_encode(util::ByteView bytes);
// A 32-byte Ed25519 public key from its multibase form, refused unless it
// decodes to a point on the curve.
DidResult<PublicKey> decode_multibase_key(std::string_view text);

}  // namespace qor::did

// Aliases and services are left out when empty (so 5, 6 or 7 members), in
// MessagePack and JSON alike; reading takes either form.
template <>
struct record::Codec<qor::did::DidDocument> {
  static void write(msgpack::Writer& w, const qor::did::DidDocument& v, const WriteOptions& o);
  static Status read(msgpack::Reader& r, qor::did::DidDocument& out) {
    return read_record(r, out, qor::did::DidDocument::record_name);
  }
  static Json to_json(const qor::did::DidDocument& v);
  static Status read_json(jsonio::Reader& r, qor::did::DidDocument& out) {
    return read_record_json(r, out, qor::did::DidDocument::record_name);
  }
};
