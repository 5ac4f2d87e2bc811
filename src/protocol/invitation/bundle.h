#pragma once
// What an inviter hands a new member of an encrypted context: the context id
// and creator, relay URLs, the MLS Welcome, the key material, the signed
// creation-time parameters and a metadata snapshot that must agree with them,
// signed by the creator with Ed25519 over a domain-separated canonical hash.
// The joiner decodes, verifies the signature, then checks the snapshot against
// the parameters before creating any state.
//
// Wire form: named MessagePack (a map of the eight fields); readers also take
// the positional array. `welcome_message` and `signature` are bin; the key
// material's fields are arrays of small integers.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "protocol/context/metadata.h"
#include "protocol/context_params/context_params.h"
#include "protocol/invitation/bundle_error.h"
#include "protocol/invitation/key_material.h"
#include "record/bin_bytes.h"
#include "record/record.h"

namespace qor::protocol::context::invitation_bundle {

inline constexpr std::string_view SIGNING_TAG = "QOR-INVITATION-BUNDLE-V1:";

template <class T>
using Result = tl::expected<T, InvitationBundleError>;

struct InvitationBundle {
  std::string context_id;   // 64 lower-case hex digits
  std::string creator_did;  // signs the bundle
  std::vector<std::string> relay_urls;
  util::Bytes welcome_message;  // the MLS Welcome
  InvitationKeyMaterial key_material;
  params::ContextParams context_params;
  metadata::MetadataSnapshot metadata_snapshot;
  util::Bytes signature;  // 64 bytes once signed; empty before

  bool operator==(const InvitationBundle&) const = default;
  static constexpr std::string_view record_name = "InvitationBundle";
  static constexpr auto fields() {
    using B = InvitationBundle;
    return std::tuple{record::field("context_id", &B::context_id),
                      record::field("creator_did", &B::creator_did),
                      record::field("relay_urls", &B::relay_urls),
                      record::field("welcome_message", &B::welcome_message, record::BinBytesCodec{}),
                      record::field("key_material", &B::key_material),
                      record::field("context_params", &B::context_params),
                      record::field("metadata_snapshot", &B::metadata_snapshot),
                      record::field("signature", &B::signature, record::BinBytesCodec{})};
  }

  Result<util::Bytes> to_wire_bytes() const;
  // Reads one bundle from the start of `bytes` (what follows is ignored).
  static Result<InvitationBundle> from_wire_bytes(util::ByteView bytes);

  // The hash the signature covers (everything but the signature).
  Result<std::array<std::uint8_t, 32>> signing_hash() const;
  // Signs with a libsodium-form Ed25519 secret key; unchanged on failure.
  Result<void> sign(util::ByteView ed25519_secret_key);
  // Strict Ed25519 check against the creator's 32-byte public key.
  Result<void> verify(util::ByteView creator_public_key) const;
  // The snapshot's structural half against the signed parameters, field by
  // field; the first disagreement names the field.
  Result<void> verify_structural_consistency() const;
};

}  // namespace qor::protocol::context::invitation_bundle
