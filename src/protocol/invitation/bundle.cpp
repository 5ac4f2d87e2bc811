#include "protocol/invitation/bundle.h"

#include <algorithm>
#include <set>
#include <utility>

#include "crypto/signature.h"
#include "jcs/jcs.h"
#include "primitives/primitives.h"
#include "protocol/crypto/canonical.h"

namespace qor::protocol::context::invitation_bundle {

namespace {

using K = InvitationBundleErrorKind;
using Digest = std::array<std::uint8_t, 32>;

tl::unexpected<InvitationBundleError> fail(K kind, std::string detail = {}) {
  return tl::unexpected(InvitationBundleError{kind, std::move(detail)});
}

Result<Digest> digest_of(const tl::expected<util::Bytes, std::string>& canonical) {
  if (!canonical) return fail(K::CanonicalSerialization, canonical.error());
  return primitives::sha256(*canonical);
}

// The key material's canonical JSON, built here so that its secret bytes can
// be wiped once hashed: {"context_metadata_key":[..],"sender_key_seed":null|[..]}.
Digest key_material_digest(const InvitationKeyMaterial& km) {
  std::string text = "{\"context_metadata_key\":[";
  auto append_bytes = [&](util::ByteView bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i) text += ',';
      text += std::to_string(unsigned{bytes[i]});
    }
  };
  append_bytes(km.context_metadata_key.view());
  text += "],\"sender_key_seed\":";
  if (km.sender_key_seed) {
    text += '[';
    append_bytes(km.sender_key_seed->view());
    text += ']';
  } else {
    text += "null";
  }
  text += '}';
  Digest d = primitives::sha256(util::as_bytes(text));
  util::secure_wipe(text.data(), text.size());
  return d;
}

std::set<std::pair<std::string, std::vector<std::string>>> role_set(const std::vector<roles::RoleDefinition>& defs) {
  std::set<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& d : defs) {
    std::vector<std::string> names;
    for (const auto& c : d.capabilities) names.push_back(c.name());
    std::sort(names.begin(), names.end());
    out.emplace(d.name, std::move(names));
  }
  return out;
}

}  // namespace

Result<util::Bytes> InvitationBundle::to_wire_bytes() const {
  auto bytes = record::to_msgpack(*this);
  if (!bytes) return fail(K::WireSerialization, bytes.error().message);
  return std::move(*bytes);
}

Result<InvitationBundle> InvitationBundle::from_wire_bytes(util::ByteView bytes) {
  auto bundle = record::from_msgpack<InvitationBundle>(bytes);
  if (!bundle) return fail(K::WireSerialization, bundle.error().message);
  return std::move(*bundle);
}

Result<Digest> InvitationBundle::signing_hash() const {
  auto relays = digest_of(jcs::to_vec(relay_urls));
  if (!relays) return tl::unexpected(relays.error());
  record::Json welcome = record::Json::array();
  for (std::uint8_t b : welcome_message) welcome.push_back(b);
  auto welcome_digest = digest_of(jcs::to_vec(welcome));
  if (!welcome_digest) return tl::unexpected(welcome_digest.error());
  const Digest keys = key_material_digest(key_material);
  auto params_digest = digest_of(params::to_canonical_json(context_params));
  if (!params_digest) return tl::unexpected(params_digest.error());
  auto snapshot_digest = digest_of(metadata::canonical_json(metadata_snapshot));
  if (!snapshot_digest) return tl::unexpected(snapshot_digest.error());

  using crypto::canonical::CanonicalField;
  auto hash = crypto::canonical::canonical_hash(
      util::as_bytes(SIGNING_TAG),
      {CanonicalField::var_bytes(context_id), CanonicalField::var_bytes(creator_did), CanonicalField::bytes32(*relays),
       CanonicalField::bytes32(*welcome_digest), CanonicalField::bytes32(keys), CanonicalField::bytes32(*params_digest),
       CanonicalField::bytes32(*snapshot_digest)});
  if (!hash) return fail(K::CanonicalSerialization, hash.error().message());
  return *hash;
}

Result<void> InvitationBundle::sign(util::ByteView ed25519_secret_key) {
  auto hash = signing_hash();
  if (!hash) return tl::unexpected(hash.error());
  auto sig = primitives::ed25519_sign(ed25519_secret_key, *hash);
  if (!sig) return fail(K::CanonicalSerialization, "signing failed: " + sig.error());
  signature = std::move(*sig);
  return {};
}

Result<void> InvitationBundle::verify(util::ByteView creator_public_key) const {
  auto hash = signing_hash();
  if (!hash) return tl::unexpected(hash.error());
  if (!qor::crypto::verify_ed25519_signature(creator_public_key, *hash, signature)) return fail(K::InvalidSignature);
  return {};
}

Result<void> InvitationBundle::verify_structural_consistency() const {
  const auto& s = metadata_snapshot.structural;
  const auto& p = context_params;
  auto mismatch = [](std::string_view field) { return fail(K::MetadataInconsistent, std::string(field)); };
  if (s.template_id != p.template_id) return mismatch("template_id");
  const roles::CapabilitySet snapshot_ceiling(s.ceiling.begin(), s.ceiling.end());
  const roles::CapabilitySet params_ceiling(p.ceiling.begin(), p.ceiling.end());
  if (snapshot_ceiling != params_ceiling) return mismatch("ceiling");
  if (s.ceiling_policy != p.ceiling_policy) return mismatch("ceiling_policy");
  if (role_set(s.roles) != role_set(p.roles)) return mismatch("roles");
  if (!(s.governance == p.governance)) return mismatch("governance");
  const bool ttl_agrees = s.ttl.has_value() == p.ttl.has_value() && (!s.ttl || *s.ttl == p.ttl->secs);
  if (!ttl_agrees) return mismatch("ttl");
  if (s.promotion_policy != p.promotion_policy) return mismatch("promotion_policy");
  if (s.memory_scope != p.memory_scope) return mismatch("memory_scope");
  if (s.mode != p.mode) return mismatch("mode");
  if (!(s.visibility_policy == p.metadata_visibility)) return mismatch("visibility_policy");
  return {};
}

}  // namespace qor::protocol::context::invitation_bundle
