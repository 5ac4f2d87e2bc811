#include "identity/error.h"

namespace qor::identity {

std::string_view to_text(MigrationPublishStep step) {
  return step == MigrationPublishStep::PublishNew ? "PublishNew" : "RepublishOldAlsoKnownAs";
}

IdentityError IdentityError::make(Kind kind, std::string message) {
  IdentityError e(kind);
  e.message_ = std::move(message);
  return e;
}

IdentityError IdentityError::platform(platform::PlatformError p) {
  IdentityError e(Kind::Platform);
  e.platform_ = std::move(p);
  return e;
}

IdentityError IdentityError::pre_rotation(platform::PreRotationCustodyError p) {
  IdentityError e(Kind::PreRotationCustody);
  e.pre_rotation_ = std::move(p);
  return e;
}

IdentityError IdentityError::stale_sequence(std::uint64_t received, std::uint64_t last_known) {
  IdentityError e(Kind::StaleSequence);
  e.a_ = received;
  e.b_ = last_known;
  return e;
}

IdentityError IdentityError::too_many_agent_keys(std::uint64_t count) {
  IdentityError e(Kind::TooManyAgentKeys);
  e.a_ = count;
  return e;
}

IdentityError IdentityError::too_many_retired_agent_keys(std::uint64_t found, std::uint64_t maximum) {
  IdentityError e(Kind::TooManyRetiredAgentKeys);
  e.a_ = found;
  e.b_ = maximum;
  return e;
}

IdentityError IdentityError::migration_publish_failed(MigrationPublishStep step, IdentityError source) {
  IdentityError e(Kind::MigrationPublishFailed);
  e.step_ = step;
  e.source_ = std::make_shared<const IdentityError>(std::move(source));
  return e;
}

IdentityError IdentityError::from(const dht::DhtError& d) {
  switch (d.kind) {
    case dht::DhtError::Kind::Publish:
      return make(Kind::DhtPublish, d.message);
    case dht::DhtError::Kind::Resolve:
      return make(Kind::DhtResolve, d.message);
    case dht::DhtError::Kind::SignatureVerification:
      break;
  }
  return make(Kind::SignatureVerification, d.message);
}

IdentityError IdentityError::from(const did::DidError& d) {
  using K = did::DidError::Kind;
  switch (d.kind) {
    case K::InvalidDid:
      return make(Kind::InvalidDid, d.detail);
    case K::Serialization:
      return make(Kind::Serialization, d.detail);
    case K::Deserialization:
      return make(Kind::Deserialization, d.detail);
    case K::InvalidRelayUrl:
      return make(Kind::InvalidRelayUrl, d.detail);
    case K::AgentKeyAlreadyExists:
      return agent_key_already_exists();
    case K::AgentKeyNotFound:
      return no_agent_key();
    case K::MultipleAgentKeys:
      break;
  }
  return too_many_agent_keys(d.count);
}

std::string IdentityError::to_string() const {
  switch (kind_) {
    case Kind::Platform:
      return "platform error: " + (platform_ ? platform_->to_string() : std::string());
    case Kind::PreRotationCustody:
      return "pre-rotation custody error: " + (pre_rotation_ ? pre_rotation_->to_string() : std::string());
    case Kind::InvalidDid:
      return "invalid DID format: " + message_;
    case Kind::Serialization:
      return "document serialization error: " + message_;
    case Kind::DhtPublish:
      return "DHT publish failed: " + message_;
    case Kind::DhtResolve:
      return "DHT resolve failed: " + message_;
    case Kind::SignatureVerification:
      return "BEP44 signature verification failed: " + message_;
    case Kind::SelfCertification:
      return "self-certification failed: " + message_;
    case Kind::Deserialization:
      return "DID document deserialization error: " + message_;
    case Kind::NotFound:
      return "DID not found on DHT: " + message_;
    case Kind::MigrationVerification:
      return "migration verification failed: " + message_;
    case Kind::KeyRotation:
      return "key rotation failed: " + message_;
    case Kind::InvalidRelayUrl:
      return "invalid relay URL: " + message_;
    case Kind::RelayPublish:
      return "relay publish failed: " + message_;
    case Kind::RelayQuery:
      return "relay query failed: " + message_;
    case Kind::StaleSequence:
      return "stale sequence number: received " + std::to_string(a_) + ", last known " + std::to_string(b_);
    case Kind::AgentKeyAlreadyExists:
      return "agent key already exists in DID document";
    case Kind::NoAgentKey:
      return "no agent key exists in DID document";
    case Kind::TooManyAgentKeys:
      return "DID document contains " + std::to_string(a_) + " #agent verification methods, expected at most 1";
    case Kind::TooManyRetiredAgentKeys:
      return "too many retired agent keys: found " + std::to_string(a_) + ", maximum is " + std::to_string(b_);
    case Kind::MigrationPublishFailed:
      break;
  }
  return "migration publish failed at " + std::string(to_text(step_)) + ": " +
         (source_ ? source_->to_string() : std::string());
}

}  // namespace qor::identity
