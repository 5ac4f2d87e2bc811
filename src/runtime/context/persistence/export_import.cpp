#include "runtime/context/persistence/export_import.h"

#include <algorithm>

#include "event_log/tree.h"
#include "msgpack/reader.h"
#include "msgpack/value.h"
#include "msgpack/writer.h"
#include "platform/store_value.h"
#include "runtime/context/handle.h"
#include "primitives/primitives.h"
#include "protocol/roles/ceiling.h"
#include "protocol/roles/state.h"

namespace qor::runtime::context::persistence {

namespace {

bool same_export_hash(const Hash& a, const Hash& b) {
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Whether the blob holds exactly what was decoded from it: every map key
// understood, no field left to its default, nothing skipped. Maps compare by
// key whatever their order; a record read positionally compares with the
// named form field by field; integers by value; a byte string with an array
// of the same bytes.
bool same_value(const msgpack::Value& blob, const msgpack::Value& echo) {
  using msgpack::Array;
  using msgpack::Map;
  if (blob.is<Map>() && echo.is<Map>()) {
    const auto& a = blob.as<Map>();
    const auto& b = echo.as<Map>();
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a) {
      auto it = std::find_if(b.begin(), b.end(), [&](const auto& e) { return e.first == k; });
      if (it == b.end() || !same_value(v, it->second)) return false;
    }
    return true;
  }
  if (blob.is<Array>() && echo.is<Map>()) {
    const auto& a = blob.as<Array>();
    const auto& b = echo.as<Map>();
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i].second)) return false;
    return true;
  }
  if (blob.is<Array>() && echo.is<Array>()) {
    const auto& a = blob.as<Array>();
    const auto& b = echo.as<Array>();
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i])) return false;
    return true;
  }
  auto bytes_of = [](const msgpack::Value& v) -> std::optional<util::Bytes> {
    if (v.is<util::Bytes>()) return v.as<util::Bytes>();
    if (!v.is<Array>()) return std::nullopt;
    util::Bytes out;
    for (const auto& e : v.as<Array>()) {
      if (!e.is<std::uint64_t>() || e.as<std::uint64_t>() > 255) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(e.as<std::uint64_t>()));
    }
    return out;
  };
  if (blob.is<util::Bytes>() || echo.is<util::Bytes>()) {
    auto a = bytes_of(blob);
    auto b = bytes_of(echo);
    return a && b && *a == *b;
  }
  return blob == echo;
}

}  // namespace

std::pair<ContextSnapshot, util::Bytes> export_context_blocks(const SnapshotSource& live,
                                                              const ContextEventLogProvider& provider) {
  ContextSnapshot s = snapshot_context(live);
  auto bytes = provider.export_event_log_data(context_id_to_bytes(s.context_id));
  return {std::move(s), bytes ? std::move(*bytes) : util::Bytes{}};
}

ContextResult<Hash> canonical_snapshot_hash(const ContextExport& e) {
  auto json = state::canonical_snapshot_json(e.snapshot);
  if (!json)
    return tl::unexpected(
        ContextError::snapshot_signature_invalid("snapshot canonical-JSON (JCS) serialization failed: " + json.error()));
  util::Bytes message(EXPORT_DOMAIN_TAG.begin(), EXPORT_DOMAIN_TAG.end());
  message.push_back(static_cast<std::uint8_t>(e.scope));
  message.insert(message.end(), json->begin(), json->end());
  return primitives::sha256(message);
}

ContextResult<Hash> recompute_event_log_root(util::ByteView data) {
  if (data.empty()) return Hash{};
  auto events = event_log::decode_event_list(data);
  if (!events)
    return tl::unexpected(ContextError::event_log("failed to deserialize event log for verification: " + events.error()));
  EventLog log;
  for (const auto& e : *events) {
    auto r = event_log::tree::append_unsigned_event(log, e);
    if (!r)
      return tl::unexpected(ContextError::event_log("Merkle chain broken at sequence " + std::to_string(e.sequence) +
                                                    ": " + r.error().to_string()));
  }
  return event_log::tree::root(log);
}

ContextResult<ContextSnapshot> strip_snapshot_for_public(const ContextSnapshot& s, const clock::Clock& clock) {
  auto roles = protocol::context::roles::ContextRoleState::make(
      s.context_id, s.role_state.creator_did, protocol::context::roles::default_ceiling(), {}, clock);
  if (!roles) {
    return tl::unexpected(ContextError::membership("failed to build minimal public role state for export: " +
                                                   roles.error().to_string()));
  }
  // Every field starts at its empty or zero value (routing Broadcast); the
  // kept ones are copied over.
  ContextSnapshot out;
  out.context_id = s.context_id;
  out.creation_timestamp_secs = s.creation_timestamp_secs;
  out.state = s.state;
  out.context_params = s.context_params;
  out.ttl_deadline_secs = s.ttl_deadline_secs;
  out.economic_policy = s.economic_policy;
  out.consequence_rules = s.consequence_rules;
  out.message_pricing = s.message_pricing;
  out.hard_rate_limit_config = s.hard_rate_limit_config;
  out.role_state = std::move(*roles);
  return out;
}

ContextResult<ContextExport> create_export(ContextSnapshot snapshot, util::Bytes event_log_data,
                                           std::string exporter_did, ExportScope scope, const clock::Clock& clock,
                                           ExportSigner& signer, std::optional<store::LogBase> event_log_base) {
  const std::uint64_t exported_at = clock.now_secs();
  if (scope == ExportScope::Public) {
    auto stripped = strip_snapshot_for_public(snapshot, clock);
    if (!stripped) return tl::unexpected(stripped.error());
    snapshot = std::move(*stripped);
    event_log_data.clear();
    event_log_base.reset();
  } else {
    auto root = recompute_event_log_root(event_log_data);
    if (!root) return tl::unexpected(root.error());
    snapshot.event_log_merkle_root = *root;
  }
  ContextExport e{std::move(snapshot), std::move(event_log_data), EXPORT_FORMAT_VERSION, exported_at,
                  std::move(exporter_did), scope, util::Bytes(64, 0)};
  auto digest = canonical_snapshot_hash(e);
  if (!digest) return tl::unexpected(digest.error());
  auto signature = signer.sign(*digest);
  if (!signature)
    return tl::unexpected(ContextError::event_log("export snapshot signing failed: " + signature.error().to_string()));
  if (signature->size() != 64)
    return tl::unexpected(ContextError::event_log(
        "export snapshot signing failed: " +
        platform::PlatformError::custody("custody sign returned " + std::to_string(signature->size()) +
                                         " bytes, expected 64 (Ed25519)")
            .to_string()));
  e.snapshot_signature = std::move(*signature);
  if (event_log_base && *event_log_base != store::LogBase{}) e.event_log_base = std::move(event_log_base);
  return e;
}

ContextResult<void> import_export_event_log(ContextEventLogProvider& provider, const ContextId& id,
                                            const ContextExport& e) {
  if (e.event_log_base) return provider.import_event_log_with_base(id, e.event_log_data, *e.event_log_base);
  return provider.import_event_log_data(id, e.event_log_data);
}

namespace {

ContextResult<util::Bytes> encode_blob(const ContextExport& e, std::uint64_t envelope_version) {
  msgpack::Writer w;
  w.map_header(2);
  w.str("version");
  w.uint(envelope_version);
  w.str("data");
  record::write_msgpack(w, e, {record::Form::Named});
  if (!w.ok()) return tl::unexpected(ContextError::event_log("export serialization failed: " + w.error()->message));
  return w.take();
}

}  // namespace

ContextResult<util::Bytes> serialize_export(const ContextExport& e) { return encode_blob(e, 1); }

ContextResult<ContextExport> deserialize_export(util::ByteView blob) {
  if (blob.size() > MAX_EXPORT_BYTES)
    return tl::unexpected(ContextError::event_log("context export too large: " + std::to_string(blob.size()) +
                                                  " bytes exceeds maximum of " + std::to_string(MAX_EXPORT_BYTES) +
                                                  " bytes"));
  auto v = record::from_msgpack<platform::StoredValue<ContextExport>>(blob, record::ReadOptions{1024, false});
  if (!v) return tl::unexpected(ContextError::event_log("export deserialization failed: " + v.error().message));
  if (v->version > 1)
    return tl::unexpected(ContextError::event_log("incompatible StoredValue version: stored=" +
                                                  std::to_string(v->version) + ", current=1"));
  if (v->data.snapshot_signature.size() != 64)
    return tl::unexpected(ContextError::event_log("export deserialization failed: snapshot_signature must be 64 "
                                                  "bytes, got " +
                                                  std::to_string(v->data.snapshot_signature.size())));
  // What was read must be all the blob holds: a key the reader skipped or a
  // field it filled with its default would let bytes change unnoticed.
  auto echo = encode_blob(v->data, v->version);
  msgpack::Reader blob_reader(blob, 1024);
  auto blob_value = blob_reader.read_value();
  if (!echo) return tl::unexpected(echo.error());
  msgpack::Reader echo_reader(*echo, 1024);
  auto echo_value = echo_reader.read_value();
  if (!blob_value || !echo_value || !same_value(*blob_value, *echo_value))
    return tl::unexpected(
        ContextError::event_log("export deserialization failed: the blob holds fields this reader does not take"));
  return std::move(v->data);
}

ContextResult<void> validate_export_for_import(const ContextExport& e, util::ByteView creator_key) {
  if (e.version != EXPORT_FORMAT_VERSION) {
    const std::string v = std::to_string(EXPORT_FORMAT_VERSION);
    return tl::unexpected(ContextError::unsupported_export_version(
        "unsupported export version: " + std::to_string(e.version) + ", required: " + v + " (versions below " + v +
        " predate the current scope-bound full-snapshot signature and are rejected as unverifiable; this is a "
        "version error, distinct from a signature-verification failure)"));
  }
  const std::string& creator = e.snapshot.role_state.creator_did;
  if (e.exporter_did != creator)
    return tl::unexpected(ContextError::snapshot_signature_invalid(
        "exporter_did (" + e.exporter_did + ") does not match snapshot creator_did (" + creator +
        "); only the context creator may sign an export"));
  auto digest = canonical_snapshot_hash(e);
  if (!digest) return tl::unexpected(digest.error());
  if (!primitives::ed25519_verify(creator_key, *digest, e.snapshot_signature))
    return tl::unexpected(ContextError::snapshot_signature_invalid(
        "creator signature over snapshot did not verify (creator_did=" + creator + "): signature verification failed"));
  auto root = recompute_event_log_root(e.event_log_data);
  if (!root) return tl::unexpected(root.error());
  if (!same_export_hash(*root, e.snapshot.event_log_merkle_root))
    return tl::unexpected(ContextError::event_log(
        "signed snapshot root mismatch: recomputed event-log root does not match the signed "
        "snapshot.event_log_merkle_root \xE2\x80\x94 event log data may have been tampered with or substituted"));
  return {};
}

ContextResult<void> ensure_importer_is_member(const ContextExport& e, std::string_view importer_did) {
  if (e.snapshot.membership.contains(importer_did)) return {};
  return tl::unexpected(ContextError::snapshot_import_rejected(
      "importer '" + std::string(importer_did) +
      "' is not a member of the exported context; only a member can re-home it and derive a routable pseudonym"));
}

ContextResult<void> check_imported_crypto_state(const ContextExport& e, const std::set<std::string>& local_dids) {
  if (e.snapshot.mls_crypto_state.empty() || local_dids.count(e.exporter_did)) return {};
  return tl::unexpected(ContextError::snapshot_import_rejected(
      "export by " + e.exporter_did +
      " carries MLS crypto state; only an export made by this instance may carry private key material"));
}

}  // namespace qor::runtime::context::persistence
