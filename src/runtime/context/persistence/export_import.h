#pragma once
// A context as one signed, self-contained blob, and the checks an importing
// instance makes before it rebuilds the context from one.
//
// The creator signs SHA-256("QOR-CONTEXT-EXPORT-V1:" || scope byte ||
// canonical JSON of the snapshot). The event-log bytes are bound through the
// root recorded in the signed snapshot, which import recomputes; the exporter
// must be the creator named in the snapshot. `exported_at` is informational:
// it is not signed and nothing is decided on it.
//
// The blob is a stored-value envelope of version 1 holding the export record
// with named fields, at most 67,108,864 bytes, refused by length before it is
// decoded.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "clock/clock.h"
#include "platform/error.h"
#include "record/bin_bytes.h"
#include "runtime/context/persistence/assembly.h"
#include "runtime/context/persistence/event_log_provider.h"

namespace qor::runtime::context::persistence {

enum class ExportScope : std::uint8_t { Full = 0, Public = 1 };

}  // namespace qor::runtime::context::persistence

template <>
struct record::EnumNames<qor::runtime::context::persistence::ExportScope> {
  using E = qor::runtime::context::persistence::ExportScope;
  static constexpr std::string_view name = "ExportScope";
  static constexpr std::array<std::pair<std::string_view, E>, 2> variants{{{"Full", E::Full}, {"Public", E::Public}}};
};

namespace qor::runtime::context::persistence {

inline constexpr std::uint32_t EXPORT_FORMAT_VERSION = 4;
inline constexpr std::size_t MAX_EXPORT_BYTES = 67'108'864;
inline constexpr std::string_view EXPORT_DOMAIN_TAG = "QOR-CONTEXT-EXPORT-V1:";

struct ContextExport {
  ContextSnapshot snapshot;
  util::Bytes event_log_data;
  std::uint32_t version = EXPORT_FORMAT_VERSION;
  std::uint64_t exported_at = 0;
  std::string exporter_did;
  ExportScope scope = ExportScope::Full;
  util::Bytes snapshot_signature;  // 64 bytes
  // Where a pruned log's numbering starts, so the importer states the same
  // whole-history checkpoints as the exporter. Written only for a pruned log
  // (readers skip keys they do not know); not signed: the importer checks it
  // against the entries, and a forged one only makes the importer's own
  // checkpoints disagree with its peers'.
  std::optional<store::LogBase> event_log_base;

  static constexpr std::string_view record_name = "ContextExport";
  static constexpr auto fields() {
    using E = ContextExport;
    return std::tuple{record::field("snapshot", &E::snapshot),
                      record::field("event_log_data", &E::event_log_data, record::BinBytesCodec{}),
                      record::field("version", &E::version),
                      record::field("exported_at", &E::exported_at),
                      record::field("exporter_did", &E::exporter_did),
                      record::field("scope", &E::scope),
                      record::field("snapshot_signature", &E::snapshot_signature, record::BinBytesCodec{}),
                      record::field("event_log_base", &E::event_log_base, record::SKIP_IF_ABSENT)};
  }
};

// Signs the 32-byte export digest with the exporter's key (through key
// custody); runs on the caller's thread and may block.
class ExportSigner {
 public:
  virtual ~ExportSigner() = default;
  virtual tl::expected<util::Bytes, platform::PlatformError> sign(const std::array<std::uint8_t, 32>& digest) = 0;
};

// The export form of a context: the plain snapshot and the provider's
// event-log bytes (empty when the provider cannot export the log).
std::pair<ContextSnapshot, util::Bytes> export_context_blocks(const SnapshotSource& live,
                                                              const ContextEventLogProvider& provider);

// Full: the snapshot's root is replaced by the root recomputed from the
// event-log bytes (which must decode and chain). Public: the snapshot is
// reduced by strip_snapshot_for_public and no event-log bytes are carried.
// `event_log_base`: the provider's prune record of the log (Full only).
ContextResult<ContextExport> create_export(ContextSnapshot snapshot, util::Bytes event_log_data,
                                           std::string exporter_did, ExportScope scope, const clock::Clock& clock,
                                           ExportSigner& signer,
                                           std::optional<store::LogBase> event_log_base = std::nullopt);

// Installs the export's log (with its prune record) in the provider under `id`.
ContextResult<void> import_export_event_log(ContextEventLogProvider& provider, const ContextId& id,
                                            const ContextExport& e);

// The snapshot of a public export: the context's identity, parameters, state,
// deadline, economic policy, consequence rules, message pricing and hard
// rate-limit configuration are kept; the role table is that of a new context
// of the same creator (tokens minted at `clock`'s time); members, governance,
// MLS and key state, the log root, outlets, sagas, counters and every
// per-member table are dropped; routing is Broadcast. The source is not
// changed. A role table that cannot be built: "membership operation failed:
// failed to build minimal public role state for export: {}".
ContextResult<ContextSnapshot> strip_snapshot_for_public(const ContextSnapshot& snapshot, const clock::Clock& clock);

ContextResult<Hash> canonical_snapshot_hash(const ContextExport& e);
// 32 zero bytes for no bytes at all; the empty-log root for an empty array.
ContextResult<Hash> recompute_event_log_root(util::ByteView event_log_data);

ContextResult<util::Bytes> serialize_export(const ContextExport& e);
ContextResult<ContextExport> deserialize_export(util::ByteView blob);

// Version, exporter = creator, the creator's signature (strict Ed25519 under
// the key the caller resolved for the snapshot's creator), then the root.
ContextResult<void> validate_export_for_import(const ContextExport& e, util::ByteView creator_key);
ContextResult<void> ensure_importer_is_member(const ContextExport& e, std::string_view importer_did);
// An export may carry MLS crypto state (private keys, among them the
// identity-wide wrapping pair) only when this instance made it: the exporter
// must be one of the identities this instance holds. Anyone else's export
// with a non-empty mls_crypto_state is refused.
ContextResult<void> check_imported_crypto_state(const ContextExport& e, const std::set<std::string>& local_dids);

}  // namespace qor::runtime::context::persistence
