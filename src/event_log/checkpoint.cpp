#include "event_log/checkpoint.h"

#include <algorithm>

#include "bytes/cursor.h"
#include "clock/clock.h"
#include "crypto/signature.h"
#include "primitives/primitives.h"

namespace qor::event_log::checkpoint {
namespace {

}  // namespace

Hash compute_checkpoint_canonical_hash(std::string_view context_id, std::string_view sender_did,
                                       std::uint64_t event_count, const Hash& merkle_root,
                                       std::optional<std::uint64_t> epoch, std::uint64_t timestamp) {
  // Lengths are u32: an input of 4 GiB or more empties the builder, and its
  // digest then matches no real preimage (the domain tag is missing).
  util::ByteWriter w;
  w.raw(CHECKPOINT_DOMAIN_TAG).u32_prefixed(context_id).u32_prefixed(sender_did).u64(event_count).raw(merkle_root);
  w.u8(epoch ? 0x01 : 0x00);
  if (epoch) w.u64(*epoch);
  w.u64(timestamp);
  return primitives::sha256(w.view());
}

Hash canonical_hash(const ConsistencyCheckpoint& cp) {
  return compute_checkpoint_canonical_hash(cp.context_id, cp.sender_did, cp.event_count, cp.merkle_root, cp.epoch,
                                           cp.timestamp);
}

tl::expected<void, std::string> verify_checkpoint_signature(const ConsistencyCheckpoint& cp,
                                                            util::ByteView public_key) {
  if (cp.signature.size() != 64)
    return tl::unexpected("checkpoint signature must be 64 bytes, got " + std::to_string(cp.signature.size()));
  const Hash message = canonical_hash(cp);
  if (public_key.size() != 32)
    return tl::unexpected("Ed25519 verification failed: public key must be 32 bytes, got " +
                          std::to_string(public_key.size()));
  if (!qor::crypto::verify_ed25519_signature(public_key, message, cp.signature))
    return tl::unexpected(std::string("Ed25519 verification failed: signature does not verify under the key"));
  return {};
}

tl::expected<std::uint64_t, std::string> current_timestamp() {
  auto now = clock::SystemClock::try_now_secs();
  if (!now) return tl::unexpected(std::string(now.error().text()));
  return *now;
}

PendingCheckpoint prepare_checkpoint(const EventLog& log, std::string sender_did, std::uint64_t epoch,
                                     std::uint64_t timestamp) {
  PendingCheckpoint p;
  p.checkpoint.context_id = log.context_id;
  p.checkpoint.sender_did = std::move(sender_did);
  p.checkpoint.event_count = log.leaves.size();
  p.checkpoint.merkle_root = tree::root(log);
  p.checkpoint.epoch = epoch;
  p.checkpoint.timestamp = timestamp;
  p.message = canonical_hash(p.checkpoint);
  return p;
}

tl::expected<ConsistencyCheckpoint, EventLogError> finish_checkpoint(
    PendingCheckpoint pending, tl::expected<util::Bytes, std::string> signature) {
  if (!signature) return tl::unexpected(EventLogError::signing_failed(signature.error()));
  pending.checkpoint.signature = std::move(*signature);
  return std::move(pending.checkpoint);
}

tl::expected<ConsistencyCheckpoint, EventLogError> generate_checkpoint_at(const EventLog& log,
                                                                          std::string sender_did,
                                                                          std::uint64_t epoch,
                                                                          std::uint64_t timestamp,
                                                                          EventLogSigner& signer) {
  auto pending = prepare_checkpoint(log, std::move(sender_did), epoch, timestamp);
  auto signature = signer.sign(pending.message);
  return finish_checkpoint(std::move(pending), std::move(signature));
}

Comparison compare_checkpoints(const ConsistencyCheckpoint& local, const ConsistencyCheckpoint& remote) {
  if (local.event_count == remote.event_count) {
    const bool same = util::equal_constant_time(local.merkle_root, remote.merkle_root);
    return {same ? Comparison::Kind::Consistent : Comparison::Kind::Equivocation, 0};
  }
  if (local.event_count > remote.event_count)
    return {Comparison::Kind::LocalAhead, local.event_count - remote.event_count};
  return {Comparison::Kind::RemoteAhead, remote.event_count - local.event_count};
}

tl::expected<util::Bytes, std::string> encode_checkpoint(const ConsistencyCheckpoint& cp,
                                                         const record::WriteOptions& options) {
  auto bytes = record::to_msgpack(cp, options);
  if (!bytes) return tl::unexpected(bytes.error().message);
  return std::move(*bytes);
}

tl::expected<ConsistencyCheckpoint, std::string> decode_checkpoint(util::ByteView bytes) {
  auto cp = record::from_msgpack<ConsistencyCheckpoint>(bytes);
  if (!cp) return tl::unexpected(cp.error().message);
  return std::move(*cp);
}

}  // namespace qor::event_log::checkpoint
