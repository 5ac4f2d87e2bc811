#include "mls/credential.h"

#include <algorithm>
#include <set>

namespace mls {

void Credential::encode(tls::Writer& w) const {
  w.u16(credential_type);
  if (credential_type == static_cast<std::uint16_t>(CredentialType::basic)) {
    w.opaque(identity);
  } else if (credential_type == static_cast<std::uint16_t>(CredentialType::x509)) {
    w.vector([&](tls::Writer& inner) {
      for (const auto& c : certificates) inner.opaque(c);
    });
  }
}

Credential Credential::decode(tls::Reader& r) {
  Credential c;
  c.credential_type = r.u16();
  if (c.credential_type == static_cast<std::uint16_t>(CredentialType::basic)) {
    c.identity = r.opaque();
  } else if (c.credential_type == static_cast<std::uint16_t>(CredentialType::x509)) {
    r.each([&](tls::Reader& body) { c.certificates.push_back(body.opaque()); });
  } else {
    r.fail("unknown credential type " + std::to_string(c.credential_type));
  }
  return c;
}

void Extension::encode(tls::Writer& w) const {
  w.u16(extension_type);
  w.opaque(extension_data);
}

Extension Extension::decode(tls::Reader& r) {
  Extension e;
  e.extension_type = r.u16();
  e.extension_data = r.opaque();
  return e;
}

const Extension* find_extension(const ExtensionList& list, std::uint16_t type) {
  for (const auto& e : list)
    if (e.extension_type == type) return &e;
  return nullptr;
}

Result<void> check_unique_extensions(const ExtensionList& list) {
  std::set<std::uint16_t> seen;
  for (const auto& e : list)
    if (!seen.insert(e.extension_type).second)
      return fail("extension type " + std::to_string(e.extension_type) + " appears twice");
  return {};
}

Capabilities Capabilities::defaults() {
  Capabilities c;
  c.versions = {1};
  c.cipher_suites = {1};
  c.credentials = {1};
  return c;
}

namespace {
bool contains(const std::vector<std::uint16_t>& v, std::uint16_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}
}  // namespace

// Types defined by the protocol itself are implicitly supported by every member.
bool Capabilities::supports_extension(std::uint16_t t) const {
  return extension_type::is_default(t) || contains(extensions, t);
}
bool Capabilities::supports_proposal(std::uint16_t t) const {
  return proposal_type::is_default(t) || contains(proposals, t);
}
bool Capabilities::supports_credential(std::uint16_t t) const { return contains(credentials, t); }

void Capabilities::encode(tls::Writer& w) const {
  tls::write_u16_vector(w, versions);
  tls::write_u16_vector(w, cipher_suites);
  tls::write_u16_vector(w, extensions);
  tls::write_u16_vector(w, proposals);
  tls::write_u16_vector(w, credentials);
}

Capabilities Capabilities::decode(tls::Reader& r) {
  Capabilities c;
  c.versions = tls::read_u16_vector(r);
  c.cipher_suites = tls::read_u16_vector(r);
  c.extensions = tls::read_u16_vector(r);
  c.proposals = tls::read_u16_vector(r);
  c.credentials = tls::read_u16_vector(r);
  return c;
}

void RequiredCapabilities::encode(tls::Writer& w) const {
  tls::write_u16_vector(w, extension_types);
  tls::write_u16_vector(w, proposal_types);
  tls::write_u16_vector(w, credential_types);
}

RequiredCapabilities RequiredCapabilities::decode(tls::Reader& r) {
  RequiredCapabilities c;
  c.extension_types = tls::read_u16_vector(r);
  c.proposal_types = tls::read_u16_vector(r);
  c.credential_types = tls::read_u16_vector(r);
  return c;
}

void Lifetime::encode(tls::Writer& w) const {
  w.u64(not_before);
  w.u64(not_after);
}

Lifetime Lifetime::decode(tls::Reader& r) {
  Lifetime l;
  l.not_before = r.u64();
  l.not_after = r.u64();
  return l;
}

}  // namespace mls
