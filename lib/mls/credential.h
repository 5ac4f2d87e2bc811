#pragma once
// Credentials, capabilities, lifetimes and extensions: the identity and
// feature advertisements carried in leaf nodes and key packages.
#include <cstdint>
#include <optional>
#include <vector>

#include "mls/common.h"
#include "mls/tls_codec.h"

namespace mls {

enum class CredentialType : std::uint16_t { basic = 1, x509 = 2 };

struct Credential {
  std::uint16_t credential_type = static_cast<std::uint16_t>(CredentialType::basic);
  Bytes identity;                  // basic
  std::vector<Bytes> certificates;  // x509

  static Credential basic(Bytes identity) { return Credential{1, std::move(identity), {}}; }
  void encode(tls::Writer& w) const;
  static Credential decode(tls::Reader& r);
  friend bool operator==(const Credential&, const Credential&) = default;
};

namespace extension_type {
constexpr std::uint16_t application_id = 1;
constexpr std::uint16_t ratchet_tree = 2;
constexpr std::uint16_t required_capabilities = 3;
constexpr std::uint16_t external_pub = 4;
constexpr std::uint16_t external_senders = 5;
inline bool is_default(std::uint16_t t) { return t >= 1 && t <= 5; }
}  // namespace extension_type

namespace proposal_type {
constexpr std::uint16_t add = 1;
constexpr std::uint16_t update = 2;
constexpr std::uint16_t remove = 3;
constexpr std::uint16_t psk = 4;
constexpr std::uint16_t reinit = 5;
constexpr std::uint16_t external_init = 6;
constexpr std::uint16_t group_context_extensions = 7;
inline bool is_default(std::uint16_t t) { return t >= 1 && t <= 7; }
}  // namespace proposal_type

struct Extension {
  std::uint16_t extension_type = 0;
  Bytes extension_data;
  void encode(tls::Writer& w) const;
  static Extension decode(tls::Reader& r);
  friend bool operator==(const Extension&, const Extension&) = default;
};

using ExtensionList = std::vector<Extension>;
const Extension* find_extension(const ExtensionList& list, std::uint16_t type);
// Refuses a list naming one type twice.
Result<void> check_unique_extensions(const ExtensionList& list);

struct Capabilities {
  std::vector<std::uint16_t> versions;
  std::vector<std::uint16_t> cipher_suites;
  std::vector<std::uint16_t> extensions;
  std::vector<std::uint16_t> proposals;
  std::vector<std::uint16_t> credentials;

  // MLS 1.0, our one suite, basic credentials, nothing beyond the defaults.
  static Capabilities defaults();
  bool supports_extension(std::uint16_t t) const;
  bool supports_proposal(std::uint16_t t) const;
  bool supports_credential(std::uint16_t t) const;
  void encode(tls::Writer& w) const;
  static Capabilities decode(tls::Reader& r);
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

struct RequiredCapabilities {
  std::vector<std::uint16_t> extension_types;
  std::vector<std::uint16_t> proposal_types;
  std::vector<std::uint16_t> credential_types;
  void encode(tls::Writer& w) const;
  static RequiredCapabilities decode(tls::Reader& r);
};

struct Lifetime {
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;
  void encode(tls::Writer& w) const;
  static Lifetime decode(tls::Reader& r);
  friend bool operator==(const Lifetime&, const Lifetime&) = default;
};

}  // namespace mls
