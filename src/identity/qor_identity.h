#pragma once
// One local did:dht identity: custody handles of its keys, the commitment to
// its next identity key and its DID. It holds no key material.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/key_custody.h"
#include "platform/key_handle_codec.h"
#include "record/record.h"

namespace qor::identity {

struct QorIdentity {
  platform::KeyHandle identity_key;
  platform::KeyHandle active_signing_key;
  std::optional<platform::KeyHandle> agent_signing_key;
  std::array<std::uint8_t, 32> pre_rotation_commitment{};
  std::string did;

  bool operator==(const QorIdentity&) const = default;

  // Map of the five names, or an array of exactly five; an absent
  // agent_signing_key key reads as no agent key. The commitment is an array of
  // 32 integers, never a bin.
  static constexpr std::string_view record_name = "QorIdentity";
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("identity_key", &QorIdentity::identity_key),
                      field("active_signing_key", &QorIdentity::active_signing_key),
                      field("agent_signing_key", &QorIdentity::agent_signing_key, record::DEFAULT),
                      field("pre_rotation_commitment", &QorIdentity::pre_rotation_commitment),
                      field("did", &QorIdentity::did)};
  }
};

}  // namespace qor::identity
