#include "identity/error.h"

#include <gtest/gtest.h>

namespace {

using qor::identity::IdentityError;
using K = IdentityError::Kind;

TEST(IdentityError, DisplayTexts) {
  std::vector<std::pair<IdentityError, std::string>> cases = {
      {IdentityError::platform(qor::platform::PlatformError::key_not_found()), "platform error: key not found"},
      {IdentityError::make(K::InvalidDid, "m"), "invalid DID format: m"},
      {IdentityError::make(K::Serialization, "m"), "document serialization error: m"},
      {IdentityError::make(K::DhtPublish, "m"), "DHT publish failed: m"},
      {IdentityError::make(K::DhtResolve, "m"), "DHT resolve failed: m"},
      {IdentityError::make(K::SignatureVerification, "m"), "BEP44 signature verification failed: m"},
      {IdentityError::make(K::SelfCertification, "m"), "self-certification failed: m"},
      {IdentityError::make(K::Deserialization, "m"), "DID document deserialization error: m"},
      {IdentityError::make(K::NotFound, "did:dht:zx"), "DID not found on DHT: did:dht:zx"},
      {IdentityError::make(K::MigrationVerification, "m"), "migration verification failed: m"},
      {IdentityError::make(K::KeyRotation, "m"), "key rotation failed: m"},
      {IdentityError::make(K::InvalidRelayUrl, "m"), "invalid relay URL: m"},
      {IdentityError::make(K::RelayPublish, "m"), "relay publish failed: m"},
      {IdentityError::make(K::RelayQuery, "m"), "relay query failed: m"},
      {IdentityError::stale_sequence(3, 5), "stale sequence number: received 3, last known 5"},
      {IdentityError::agent_key_already_exists(), "agent key already exists in DID document"},
      {IdentityError::no_agent_key(), "no agent key exists in DID document"},
      {IdentityError::too_many_agent_keys(2), "DID document contains 2 #agent verification methods, expected at most 1"},
      {IdentityError::too_many_retired_agent_keys(4, 2), "too many retired agent keys: found 4, maximum is 2"},
      {IdentityError::migration_publish_failed(qor::identity::MigrationPublishStep::RepublishOldAlsoKnownAs,
                                               IdentityError::make(K::DhtPublish, "x")),
       "migration publish failed at RepublishOldAlsoKnownAs: DHT publish failed: x"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.to_string(), text);
  EXPECT_EQ(IdentityError::pre_rotation({qor::platform::PreRotationCustodyError::Kind::HandleNotFound}).to_string().rfind(
                "pre-rotation custody error: ", 0),
            0u);
}

TEST(IdentityError, ConversionsKeepTheText) {
  using qor::dht::DhtError;
  for (const auto& d : {DhtError::publish("p"), DhtError::resolve("r"), DhtError::signature("s")}) {
    EXPECT_EQ(IdentityError::from(d).to_string(), d.to_string());
  }
  EXPECT_EQ(IdentityError::from(DhtError::signature("s")).kind(), K::SignatureVerification);
  using DK = qor::did::DidError::Kind;
  for (const auto& d : {qor::did::DidError{DK::InvalidDid, "bad"}, qor::did::DidError{DK::Deserialization, "json"},
                        qor::did::DidError{DK::AgentKeyAlreadyExists, ""}, qor::did::DidError{DK::AgentKeyNotFound, ""},
                        qor::did::DidError{DK::MultipleAgentKeys, "", 3}}) {
    EXPECT_EQ(IdentityError::from(d).to_string(), d.text());
  }
}

}  // namespace
