#pragma once
// Governance checkpoints of a context: how far its event log reached, who
// stated it, and which members have cosigned it. The record travels to and
// from Python as JSON text (members in declared order, byte values as arrays
// of numbers); the checkpoint schedule travels inside a pruning policy.
//
// A cosignature signs the checkpoint digest: SHA-256 over merkle_root (32
// bytes), checkpoint_seq and event_count (8 bytes each, big-endian). The
// other fields are not covered by cosignatures.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "did/did.h"
#include "did/did_codec.h"
#include "protocol/governance/governance_error.h"
#include "record/record.h"

namespace qor::protocol::context::governance {

using Hash32 = std::array<std::uint8_t, 32>;

enum class CheckpointAttestationStatus : std::uint8_t { FullyAttested, PartiallyAttested };

std::string_view to_string(CheckpointAttestationStatus s);

struct CosignedCheckpoint {
  did::DID signer_did;
  util::Bytes signature;  // Ed25519, 64 bytes when well formed

  static constexpr std::string_view record_name = "CosignedCheckpoint";
  static constexpr auto fields() {
    return std::tuple{record::field("signer_did", &CosignedCheckpoint::signer_did),
                      record::field("signature", &CosignedCheckpoint::signature)};
  }
  bool operator==(const CosignedCheckpoint&) const = default;
};

struct ContextCheckpoint {
  std::uint64_t checkpoint_seq = 0;
  Hash32 merkle_root{};
  std::uint64_t event_count = 0;
  Hash32 last_event_hash{};
  Hash32 state_snapshot_hash{};
  std::uint64_t created_at = 0;
  did::DID creator_did;
  util::Bytes creator_signature;
  std::vector<CosignedCheckpoint> cosignatures;
  CheckpointAttestationStatus attestation_status = CheckpointAttestationStatus::FullyAttested;

  static constexpr std::string_view record_name = "ContextCheckpoint";
  static constexpr auto fields() {
    return std::tuple{record::field("checkpoint_seq", &ContextCheckpoint::checkpoint_seq),
                      record::field("merkle_root", &ContextCheckpoint::merkle_root),
                      record::field("event_count", &ContextCheckpoint::event_count),
                      record::field("last_event_hash", &ContextCheckpoint::last_event_hash),
                      record::field("state_snapshot_hash", &ContextCheckpoint::state_snapshot_hash),
                      record::field("created_at", &ContextCheckpoint::created_at),
                      record::field("creator_did", &ContextCheckpoint::creator_did),
                      record::field("creator_signature", &ContextCheckpoint::creator_signature),
                      record::field("cosignatures", &ContextCheckpoint::cosignatures),
                      record::field("attestation_status", &ContextCheckpoint::attestation_status)};
  }
  bool operator==(const ContextCheckpoint&) const = default;
};

// When a checkpoint is due; carried inside a pruning policy.
struct CheckpointSchedule {
  std::uint64_t event_interval = 0;
  std::uint64_t time_interval_secs = 0;
  std::uint64_t min_events_since_last = 0;

  static constexpr std::string_view record_name = "CheckpointSchedule";
  static constexpr auto fields() {
    return std::tuple{record::field("event_interval", &CheckpointSchedule::event_interval),
                      record::field("time_interval_secs", &CheckpointSchedule::time_interval_secs),
                      record::field("min_events_since_last", &CheckpointSchedule::min_events_since_last)};
  }
  bool operator==(const CheckpointSchedule&) const = default;
};

Hash32 checkpoint_digest(const Hash32& merkle_root, std::uint64_t checkpoint_seq, std::uint64_t event_count);
Hash32 checkpoint_digest(const ContextCheckpoint& checkpoint);

// What a governance engine asks of checkpoint cosignatures: who may cosign
// and how many cosignatures make a checkpoint fully attested. A single-admin
// engine takes no cosignatures at all.
struct CosignatureRequirement {
  bool single_admin = false;
  std::vector<did::DID> allowed;
  std::uint64_t required = 0;

  static CosignatureRequirement single_admin_model() { return {true, {}, 0}; }
};

// The 32-byte Ed25519 key of a cosigner, or nothing when it cannot be resolved.
using CosignerKeyResolver = std::function<std::optional<Hash32>(const did::DID&)>;

// Status of a freshly created checkpoint (no cosignatures yet).
CheckpointAttestationStatus initial_attestation_status(const CosignatureRequirement& req);

// Checks every cosignature in list order against the digest: allowed signer,
// no signer twice, resolvable key, 64-byte signature verifying under strict
// Ed25519. Returns the attestation status the list reaches.
tl::expected<CheckpointAttestationStatus, GovernanceError> validate_checkpoint_cosignatures(
    std::span<const CosignedCheckpoint> cosignatures, const Hash32& digest, const CosignatureRequirement& req,
    const CosignerKeyResolver& resolve);

// The caller's part of a new checkpoint; created_at comes from the context clock.
struct CheckpointInput {
  std::uint64_t checkpoint_seq = 0;
  Hash32 merkle_root{};
  std::uint64_t event_count = 0;
  Hash32 last_event_hash{};
  Hash32 state_snapshot_hash{};
  did::DID creator_did;
  util::Bytes creator_signature;
};

// A checkpoint with no cosignatures, its status from the engine's requirement.
ContextCheckpoint create_checkpoint(CheckpointInput input, std::uint64_t created_at,
                                    const CosignatureRequirement& req);

// Appends a cosignature if the whole extended list validates; otherwise the
// checkpoint is left exactly as it was.
tl::expected<CheckpointAttestationStatus, GovernanceError> add_checkpoint_cosignature(
    ContextCheckpoint& checkpoint, CosignedCheckpoint cosignature, const CosignatureRequirement& req,
    const CosignerKeyResolver& resolve);

// JSON text for Python, and its reader.
record::Result<std::string> checkpoint_to_json(const ContextCheckpoint& checkpoint);
record::Result<ContextCheckpoint> checkpoint_from_json(std::string_view text);
// The cosigning result handed to Python: {"attestation_status": ..., "checkpoint": {...}}.
record::Result<record::Json> cosigning_result_json(CheckpointAttestationStatus status,
                                                   const ContextCheckpoint& checkpoint);

}  // namespace qor::protocol::context::governance

template <>
struct record::EnumNames<qor::protocol::context::governance::CheckpointAttestationStatus> {
  using S = qor::protocol::context::governance::CheckpointAttestationStatus;
  static constexpr std::string_view name = "CheckpointAttestationStatus";
  static constexpr std::array<std::pair<std::string_view, S>, 2> variants{
      {{"FullyAttested", S::FullyAttested}, {"PartiallyAttested", S::PartiallyAttested}}};
};
