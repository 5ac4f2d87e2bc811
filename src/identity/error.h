#pragma once
// The error of the did:dht identity layer. Each case displays exactly its
// user-facing text; DHT, DID-document, platform and pre-rotation custody
// errors convert into it keeping their texts.
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <tl/expected.hpp>

#include "dht/dht_error.h"
#include "did/document.h"
#include "platform/error.h"
#include "platform/key_custody.h"

namespace qor::identity {

enum class MigrationPublishStep { PublishNew, RepublishOldAlsoKnownAs };
std::string_view to_text(MigrationPublishStep step);

class IdentityError {
 public:
  enum class Kind {
    Platform,
    PreRotationCustody,
    InvalidDid,
    Serialization,
    DhtPublish,
    DhtResolve,
    SignatureVerification,
    SelfCertification,
    Deserialization,
    NotFound,
    MigrationVerification,
    KeyRotation,
    InvalidRelayUrl,
    RelayPublish,
    RelayQuery,
    StaleSequence,
    AgentKeyAlreadyExists,
    NoAgentKey,
    TooManyAgentKeys,
    TooManyRetiredAgentKeys,
    MigrationPublishFailed,
  };

  // The message-carrying cases (InvalidDid ... RelayQuery).
  static IdentityError make(Kind kind, std::string message);
  static IdentityError platform(platform::PlatformError e);
  static IdentityError pre_rotation(platform::PreRotationCustodyError e);
  static IdentityError stale_sequence(std::uint64_t received, std::uint64_t last_known);
  static IdentityError agent_key_already_exists() { return IdentityError(Kind::AgentKeyAlreadyExists); }
  static IdentityError no_agent_key() { return IdentityError(Kind::NoAgentKey); }
  static IdentityError too_many_agent_keys(std::uint64_t count);
  static IdentityError too_many_retired_agent_keys(std::uint64_t found, std::uint64_t maximum);
  static IdentityError migration_publish_failed(MigrationPublishStep step, IdentityError source);

  // Conversions keeping text and values.
  static IdentityError from(const dht::DhtError& e);
  static IdentityError from(const did::DidError& e);

  Kind kind() const { return kind_; }
  // The carried message (the {0} of the text); empty for the other cases.
  const std::string& message() const { return message_; }
  const std::optional<platform::PlatformError>& platform_error() const { return platform_; }
  const std::optional<platform::PreRotationCustodyError>& pre_rotation_error() const { return pre_rotation_; }
  std::uint64_t received() const { return a_; }
  std::uint64_t last_known() const { return b_; }
  std::uint64_t count() const { return a_; }
  std::uint64_t maximum() const { return b_; }
  MigrationPublishStep step() const { return step_; }
  const IdentityError* source() const { return source_.get(); }

  std::string to_string() const;
  friend std::ostream& operator<<(std::ostream& os, const IdentityError& e) { return os << e.to_string(); }

 private:
  explicit IdentityError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string message_;
  std::optional<platform::PlatformError> platform_;
  std::optional<platform::PreRotationCustodyError> pre_rotation_;
  std::uint64_t a_ = 0;
  std::uint64_t b_ = 0;
  MigrationPublishStep step_ = MigrationPublishStep::PublishNew;
  std::shared_ptr<const IdentityError> source_;
};

template <class T>
using IdentityResult = tl::expected<T, IdentityError>;

inline tl::unexpected<IdentityError> identity_error(IdentityError::Kind kind, std::string message) {
  return tl::unexpected(IdentityError::make(kind, std::move(message)));
}

}  // namespace qor::identity
