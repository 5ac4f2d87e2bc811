#include "event_log/checkpoint.h"

#include <chrono>

#include "primitives/primitives.h"

namespace qor::event_log::checkpoint {
namespace {

void put_u32(primitives::Sha256& h, std::uint32_t v) {
  const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  h.update(util::ByteView(b, 4));
}
void put_u64(primitives::Sha256& h, std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = std::uint8_t(v >> (56 - 8 * i));
  h.update(util::ByteView(b, 8));
}
void put_text(primitives::Sha256& h, std::string_view s) {
  put_u32(h, static_cast<std::uint32_t>(s.size()));
  h.update(util::as_bytes(s));
}

}  // namespace

Hash compute_checkpoint_canonical_hash(std::string_view context_id, std::string_view sender_did,
                                       std::uint64_t event_count, const Hash& merkle_root,
                                       std::optional<std::uint64_t> epoch, std::uint64_t timestamp) {
  primitives::Sha256 h;
  h.update(util::as_bytes(CHECKPOINT_DOMAIN_TAG));
  put_text(h, context_id);
  put_text(h, sender_did);
  put_u64(h, event_count);
  h.update(merkle_root);
  const std::uint8_t present = epoch ? 0x01 : 0x00;
  h.update(util::ByteView(&present, 1));
  if (epoch) put_u64(h, *epoch);
  put_u64(h, timestamp);
  return h.finish();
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
  if (!primitives::ed25519_verify(public_key, message, cp.signature))
    return tl::unexpected(std::string("Ed25519 verification failed: signature does not verify under the key"));
  return {};
}

tl::expected<std::uint64_t, std::string> current_timestamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return tl::unexpected(std::string("system clock is unavailable or before Unix epoch"));
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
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

}  // namespace qor::event_log::checkpoint
