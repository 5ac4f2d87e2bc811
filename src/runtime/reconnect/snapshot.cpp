#include "runtime/reconnect/snapshot.h"

#include "msgpack/writer.h"
#include "primitives/primitives.h"

#include <algorithm>

namespace qor::runtime::reconnect::days_offline {

tl::expected<util::Bytes, std::string> signing_bytes(const ContextSnapshot& s) {
  msgpack::Writer w;
  const record::WriteOptions positional{record::Form::Positional};
  w.array_header(11);
  record::write_msgpack(w, s.context_id, positional);
  record::write_msgpack(w, s.timestamp, positional);
  record::write_msgpack(w, s.mls_epoch, positional);
  record::write_msgpack(w, s.event_log_merkle_root, positional);
  record::write_msgpack(w, s.event_count, positional);
  record::write_msgpack(w, s.members, positional);
  record::write_msgpack(w, s.role_definitions, positional);
  record::write_msgpack(w, s.params_hash, positional);
  record::write_msgpack(w, s.outlet_names, positional);
  record::write_msgpack(w, s.creator_did, positional);
  record::write_msgpack(w, s.sequence, positional);
  if (!w.ok()) return tl::unexpected(std::string("snapshot signing bytes: encoding failed"));
  util::Bytes out(SNAPSHOT_SIGNING_TAG.begin(), SNAPSHOT_SIGNING_TAG.end());
  auto body = w.take();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

tl::expected<ContextSnapshot, std::string> decode(util::ByteView bytes) {
  auto r = record::from_msgpack<ContextSnapshot>(bytes, record::ReadOptions{1024, true});
  if (!r) return tl::unexpected(r.error().message);
  return std::move(*r);
}

tl::expected<util::Bytes, std::string> encode(const ContextSnapshot& snapshot) {
  auto r = record::to_msgpack(snapshot);
  if (!r) return tl::unexpected(r.error().message);
  return std::move(*r);
}

std::string DaysOfflineError::text() const {
  switch (kind) {
    case Kind::NoSnapshot:
      return "no snapshot available for context " + context_id;
    case Kind::SnapshotCodec:
      return "snapshot codec failed for context " + context_id + ": " + detail;
    case Kind::SnapshotContextMismatch:
      return "snapshot context mismatch: expected " + context_id + ", got " + detail;
    case Kind::SnapshotSignatureInvalid:
      return "snapshot signature verification failed for context " + context_id;
  }
  return detail;
}

tl::expected<ContextSnapshot, DaysOfflineError> check_snapshot(util::ByteView bytes, const std::string& context_id,
                                                               const std::vector<std::string>& members,
                                                               const CreatorKeyResolver& keys) {
  using K = DaysOfflineError::Kind;
  auto snapshot = decode(bytes);
  if (!snapshot) return tl::unexpected(DaysOfflineError{K::SnapshotCodec, context_id, snapshot.error()});
  if (snapshot->context_id != context_id)
    return tl::unexpected(DaysOfflineError{K::SnapshotContextMismatch, context_id, snapshot->context_id});
  // Anyone may store bytes on a relay: only a member's signature counts.
  const bool member = std::find(members.begin(), members.end(), snapshot->creator_did) != members.end();
  auto key = member && keys ? keys(snapshot->creator_did) : std::nullopt;
  auto signed_bytes = signing_bytes(*snapshot);
  if (!key || !signed_bytes || !primitives::ed25519_verify(*key, *signed_bytes, snapshot->signature))
    return tl::unexpected(DaysOfflineError{K::SnapshotSignatureInvalid, context_id, {}});
  return std::move(*snapshot);
}

}  // namespace qor::runtime::reconnect::days_offline
