#include "runtime/context/persistence/checkpoints.h"

#include "common/log.h"
#include "primitives/primitives.h"
#include "runtime/context/handle.h"

namespace qor::runtime::context::persistence {

namespace cp = event_log::checkpoint;

namespace {

bool same_hash(const Hash& a, const Hash& b) {
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

ConsistencyCheckpoint record_new(CheckpointState& state, const std::string& context_id,
                                 std::optional<std::uint64_t> epoch, const std::string& sender_did,
                                 util::ByteView signing_key, std::uint64_t now,
                                 const ContextEventLogProvider& provider) {
  auto checkpoint = build_checkpoint(context_id, epoch, sender_did, signing_key, now, provider);
  state.events_since = 0;
  state.last_time_secs = now;
  state.history.push_back(checkpoint);
  while (state.history.size() > CHECKPOINT_HISTORY_MAX) state.history.pop_front();
  return checkpoint;
}

}  // namespace

ConsistencyCheckpoint build_checkpoint(const std::string& context_id, std::optional<std::uint64_t> epoch,
                                       const std::string& sender_did, util::ByteView signing_key,
                                       std::uint64_t timestamp, const ContextEventLogProvider& provider) {
  auto basis = provider.checkpoint_basis(context_id_to_bytes(context_id)).value_or(CheckpointBasis{});
  ConsistencyCheckpoint c;
  c.context_id = context_id;
  c.sender_did = sender_did;
  c.event_count = basis.event_count;
  c.merkle_root = basis.root;
  c.epoch = epoch;
  c.timestamp = timestamp;
  auto hash = cp::canonical_hash(c);
  auto sig = primitives::ed25519_sign(signing_key, hash);
  c.signature = sig ? std::move(*sig) : util::Bytes(64, 0);
  return c;
}

std::optional<ConsistencyCheckpoint> create_checkpoint_if_due(CheckpointState& state, const std::string& context_id,
                                                              std::optional<std::uint64_t> epoch,
                                                              const std::string& sender_did,
                                                              util::ByteView signing_key, std::uint64_t now,
                                                              const ContextEventLogProvider& provider) {
  if (state.events_since == 0) return std::nullopt;
  const std::uint64_t elapsed = now > state.last_time_secs ? now - state.last_time_secs : 0;
  if (state.events_since < CHECKPOINT_EVENT_INTERVAL && elapsed < CHECKPOINT_TIME_INTERVAL_SECS) return std::nullopt;
  auto c = record_new(state, context_id, epoch, sender_did, signing_key, now, provider);
  log::debug(QUERIES_TARGET, "consistency checkpoint created",
             {{"context_id", context_id}, {"event_count", c.event_count}});
  return c;
}

ConsistencyCheckpoint force_create_checkpoint(CheckpointState& state, const std::string& context_id,
                                              std::optional<std::uint64_t> epoch, const std::string& sender_did,
                                              util::ByteView signing_key, std::uint64_t now,
                                              const ContextEventLogProvider& provider) {
  auto c = record_new(state, context_id, epoch, sender_did, signing_key, now, provider);
  log::info(QUERIES_TARGET, "forced final checkpoint on context close",
            {{"context_id", context_id}, {"event_count", c.event_count}});
  return c;
}

ContextResult<CheckpointComparison> compare_remote_checkpoint(CheckpointState& state, const CompareDeps& deps,
                                                              const std::string& context_id,
                                                              const ConsistencyCheckpoint& remote) {
  if (!deps.is_member || !deps.is_member(remote.sender_did))
    return tl::unexpected(ContextError::member_not_found("checkpoint sender " + remote.sender_did +
                                                         " is not a member of context " + context_id));
  auto key = deps.resolve_active_key ? deps.resolve_active_key(remote.sender_did) : std::nullopt;
  if (!key)
    return tl::unexpected(
        ContextError::crypto("cannot resolve public key for checkpoint sender " + remote.sender_did));
  if (auto ok = cp::verify_checkpoint_signature(remote, util::ByteView(key->data(), key->size())); !ok)
    return tl::unexpected(ContextError::crypto("checkpoint signature verification failed: " + ok.error()));
  // A checkpoint about another context says nothing about this log.
  if (remote.context_id != context_id)
    return tl::unexpected(ContextError::crypto("checkpoint names context " + remote.context_id + ", not " +
                                               context_id));

  const auto local = deps.provider ? deps.provider->checkpoint_basis(context_id_to_bytes(context_id))
                                         .value_or(CheckpointBasis{0, {}})
                                   : CheckpointBasis{0, {}};
  if (local.event_count > remote.event_count)
    return CheckpointComparison{CheckpointComparison::Kind::LocalAhead, local.event_count - remote.event_count};
  if (local.event_count < remote.event_count)
    return CheckpointComparison{CheckpointComparison::Kind::RemoteAhead, remote.event_count - local.event_count};
  if (same_hash(local.root, remote.merkle_root)) return CheckpointComparison{CheckpointComparison::Kind::Consistent, 0};

  auto& seen = state.divergences[remote.sender_did];
  const auto pair = std::make_pair(remote.event_count, remote.merkle_root);
  std::vector<log::Field> fields{
      {"context_id", context_id}, {"remote_sender", remote.sender_did}, {"event_count", remote.event_count}};
  if (seen.count(pair)) {
    log::debug(QUERIES_TARGET, "duplicate divergent checkpoint suppressed (replay defense)", std::move(fields));
  } else {
    if (seen.size() < DIVERGENCE_MEMORY_PER_SENDER) seen.insert(pair);
    log::warn(QUERIES_TARGET, "relay equivocation detected \xE2\x80\x94 divergent Merkle roots at same event count",
              std::move(fields));
    if (deps.emit)
      deps.emit(EquivocationAlert{context_id, remote.sender_did, remote.event_count, local.root, remote.merkle_root});
  }
  return CheckpointComparison{CheckpointComparison::Kind::Equivocation, 0};
}

}  // namespace qor::runtime::context::persistence
