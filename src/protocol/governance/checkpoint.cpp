#include "protocol/governance/checkpoint.h"

#include <algorithm>

#include "bytes/cursor.h"
#include "crypto/signature.h"
#include "primitives/primitives.h"

namespace qor::protocol::context::governance {

std::string_view to_string(CheckpointAttestationStatus s) {
  return s == CheckpointAttestationStatus::FullyAttested ? "FullyAttested" : "PartiallyAttested";
}

namespace {

tl::unexpected<GovernanceError> not_eligible(std::string detail) {
  return tl::unexpected(GovernanceError{GovernanceErrorKind::NotEligible, std::move(detail), {}});
}
tl::unexpected<GovernanceError> verification_failed(std::string detail) {
  return tl::unexpected(GovernanceError{GovernanceErrorKind::VerificationFailed, std::move(detail), {}});
}

}  // namespace

Hash32 checkpoint_digest(const Hash32& merkle_root, std::uint64_t checkpoint_seq, std::uint64_t event_count) {
  util::ByteWriter w(48);
  w.raw(merkle_root).u64(checkpoint_seq).u64(event_count);
  return primitives::sha256(w.view());
}

Hash32 checkpoint_digest(const ContextCheckpoint& c) {
  return checkpoint_digest(c.merkle_root, c.checkpoint_seq, c.event_count);
}

CheckpointAttestationStatus initial_attestation_status(const CosignatureRequirement& req) {
  if (req.single_admin || req.required == 0) return CheckpointAttestationStatus::FullyAttested;
  return CheckpointAttestationStatus::PartiallyAttested;
}

tl::expected<CheckpointAttestationStatus, GovernanceError> validate_checkpoint_cosignatures(
    std::span<const CosignedCheckpoint> cosignatures, const Hash32& digest, const CosignatureRequirement& req,
    const CosignerKeyResolver& resolve) {
  if (req.single_admin) {
    if (!cosignatures.empty()) {
      return not_eligible("SingleAdmin checkpoints must have empty cosignatures, found " +
                          std::to_string(cosignatures.size()));
    }
    return CheckpointAttestationStatus::FullyAttested;
  }
  std::vector<const did::DID*> seen;
  seen.reserve(cosignatures.size());
  for (const auto& c : cosignatures) {
    const auto& did = c.signer_did;
    if (std::find(req.allowed.begin(), req.allowed.end(), did) == req.allowed.end()) {
      return not_eligible("Cosigner " + did.as_str() + " not in voter set");
    }
    if (std::any_of(seen.begin(), seen.end(), [&](const did::DID* d) { return *d == did; })) {
      return not_eligible("duplicate cosignature from " + did.as_str());
    }
    seen.push_back(&did);
    std::optional<Hash32> key = resolve ? resolve(did) : std::nullopt;
    if (!key) return not_eligible("Cannot resolve public key for cosigner " + did.as_str());
    if (c.signature.size() != 64) return verification_failed("invalid signature length");
    if (!qor::crypto::verify_ed25519_signature(*key, digest, c.signature)) {
      return verification_failed("cosignature from " + did.as_str() + " does not verify");
    }
  }
  if (cosignatures.size() < req.required) return CheckpointAttestationStatus::PartiallyAttested;
  return CheckpointAttestationStatus::FullyAttested;
}

ContextCheckpoint create_checkpoint(CheckpointInput in, std::uint64_t created_at,
                                    const CosignatureRequirement& req) {
  ContextCheckpoint c;
  c.checkpoint_seq = in.checkpoint_seq;
  c.merkle_root = in.merkle_root;
  c.event_count = in.event_count;
  c.last_event_hash = in.last_event_hash;
  c.state_snapshot_hash = in.state_snapshot_hash;
  c.created_at = created_at;
  c.creator_did = std::move(in.creator_did);
  c.creator_signature = std::move(in.creator_signature);
  c.attestation_status = initial_attestation_status(req);
  return c;
}

tl::expected<CheckpointAttestationStatus, GovernanceError> add_checkpoint_cosignature(
    ContextCheckpoint& checkpoint, CosignedCheckpoint cosignature, const CosignatureRequirement& req,
    const CosignerKeyResolver& resolve) {
  auto extended = checkpoint.cosignatures;
  extended.push_back(std::move(cosignature));
  auto status = validate_checkpoint_cosignatures(extended, checkpoint_digest(checkpoint), req, resolve);
  if (!status) return status;
  checkpoint.cosignatures = std::move(extended);
  checkpoint.attestation_status = *status;
  return status;
}

record::Result<std::string> checkpoint_to_json(const ContextCheckpoint& checkpoint) {
  return record::to_json_string(checkpoint);
}

record::Result<ContextCheckpoint> checkpoint_from_json(std::string_view text) {
  return record::from_json<ContextCheckpoint>(text);
}

record::Result<record::Json> cosigning_result_json(CheckpointAttestationStatus status,
                                                   const ContextCheckpoint& checkpoint) {
  auto cp = record::to_json_value(checkpoint);
  if (!cp) return record::fail(cp.error());
  record::Json out = record::Json::object();
  out["attestation_status"] = std::string(to_string(status));
  out["checkpoint"] = std::move(*cp);
  return out;
}

}  // namespace qor::protocol::context::governance
