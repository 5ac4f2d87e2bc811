#include "protocol/identity/attestation.h"

#include "bytes/cursor.h"
#include "bytes/hex.h"
#include "crypto/signature.h"
#include "primitives/primitives.h"
#include "protocol/crypto/canonical.h"

namespace qor::protocol::identity::attestation {
namespace {

using crypto::canonical::CanonicalField;
using K = AttestationSignatureError::Kind;

template <class T>
tl::expected<util::Bytes, AttestationSignatureError> named_msgpack(const T& v, std::string_view what) {
  auto bytes = record::to_msgpack(v);
  if (!bytes) {
    return tl::unexpected(AttestationSignatureError{
        K::CanonicalSerialization, std::string(what) + " serialization failed: " + bytes.error().message});
  }
  return std::move(*bytes);
}

}  // namespace

std::string_view wire_name(VerificationMethod m) { return record::variant_name(m); }

tl::expected<VerificationMethod, std::string> verification_method_from_str(std::string_view text) {
  for (const auto& [name, value] : record::EnumNames<VerificationMethod>::variants) {
    if (name == text) return value;
  }
  return tl::unexpected("invalid verification method: " + std::string(text) +
                        "; expected 'oauth', 'signed_post', 'dns_record', or 'challenge_response'");
}

std::string AttestationSignatureError::text() const {
  return (kind == K::CanonicalSerialization ? "canonical serialization failed: "
                                            : "signature verification failed: ") +
         message;
}

std::string IdentityLinkAttestation::compute_id(const DID& issuer, std::string_view platform,
                                                std::string_view platform_handle, std::uint64_t issued_at) {
  // Lengths are u32: an input of 4 GiB or more empties the builder, and its
  // digest then matches no real preimage (the domain tag is missing).
  util::ByteWriter w;
  w.raw(ID_DOMAIN_TAG).u32_prefixed(issuer.as_str()).u32_prefixed(platform).u32_prefixed(platform_handle).u64(issued_at);
  return util::hex_encode(primitives::sha256(w.view()));
}

IdentityLinkAttestation new_identity_link(const DID& issuer, std::string platform, std::string platform_handle,
                                          std::optional<std::string> platform_id, VerificationMethod method,
                                          std::string proof, std::uint64_t now_secs) {
  IdentityLinkAttestation a;
  a.id = IdentityLinkAttestation::compute_id(issuer, platform, platform_handle, now_secs);
  a.attestation_type = std::string(IDENTITY_LINK_TYPE);
  a.issuer = issuer;
  a.subject = issuer;
  a.issued_at = now_secs;
  a.claim = {std::move(platform), std::move(platform_handle), std::move(platform_id),
             std::string(SELF_ATTESTATION_LINK)};
  a.evidence = {method, std::move(proof), now_secs, std::nullopt};
  a.revocation_status = trust::RevocationStatus::active();
  return a;
}

tl::expected<std::array<std::uint8_t, 32>, AttestationSignatureError> canonical_signing_bytes(
    const IdentityLinkAttestation& a) {
  auto claim = named_msgpack(a.claim, "claim");
  if (!claim) return tl::unexpected(claim.error());
  auto evidence = named_msgpack(a.evidence, "evidence");
  if (!evidence) return tl::unexpected(evidence.error());
  auto revocation = named_msgpack(a.revocation_status, "revocation_status");
  if (!revocation) return tl::unexpected(revocation.error());

  const CanonicalField fields[] = {
      CanonicalField::var_bytes(a.id),
      CanonicalField::var_bytes(a.attestation_type),
      CanonicalField::var_bytes(a.issuer.as_str()),
      CanonicalField::var_bytes(a.subject.as_str()),
      CanonicalField::u64(a.issued_at),
      a.expires_at ? CanonicalField::u64(*a.expires_at) : CanonicalField::absent(),
      CanonicalField::var_bytes(util::ByteView(*claim)),
      CanonicalField::var_bytes(util::ByteView(*evidence)),
      CanonicalField::var_bytes(util::ByteView(*revocation)),
  };
  auto digest = crypto::canonical::canonical_hash(util::as_bytes(SIGNING_DOMAIN_TAG), fields);
  if (!digest) {
    return tl::unexpected(
        AttestationSignatureError{K::CanonicalSerialization, "canonical hash failed: " + digest.error().message()});
  }
  return *digest;
}

tl::expected<void, AttestationSignatureError> verify_signature(const IdentityLinkAttestation& a,
                                                               util::ByteView public_key) {
  auto digest = canonical_signing_bytes(a);
  if (!digest) return tl::unexpected(digest.error());
  if (auto ok = qor::crypto::verify_ed25519_signature(public_key, *digest, a.signature); !ok) {
    return tl::unexpected(AttestationSignatureError{K::SignatureVerification, ok.error()});
  }
  return {};
}

std::vector<std::string> validate_structure(const IdentityLinkAttestation& a) {
  std::vector<std::string> errors;
  if (a.attestation_type != IDENTITY_LINK_TYPE) {
    errors.push_back("attestation_type must be \"identity_link\", got " + did::quoted(a.attestation_type));
  }
  if (a.issuer != a.subject) errors.push_back("issuer must equal subject for self-attestation");
  auto expected_id =
      IdentityLinkAttestation::compute_id(a.issuer, a.claim.platform, a.claim.platform_handle, a.issued_at);
  if (a.id != expected_id) errors.push_back("id mismatch: expected " + expected_id + ", got " + a.id);
  if (a.claim.link_type != SELF_ATTESTATION_LINK) {
    errors.push_back("link_type must be \"self_attestation\", got " + did::quoted(a.claim.link_type));
  }
  if (const auto& revoked = a.revocation_status.revoked; revoked && revoked->revoked_by != a.issuer.as_str()) {
    errors.push_back("revoked_by " + revoked->revoked_by + " does not match issuer " + a.issuer.as_str());
  }
  if (a.expires_at && *a.expires_at <= a.issued_at) {
    errors.push_back("expires_at (" + std::to_string(*a.expires_at) + ") must be greater than issued_at (" +
                     std::to_string(a.issued_at) + ")");
  }
  return errors;
}

}  // namespace qor::protocol::identity::attestation
