// Making, rotating and handing out this member's sender key, taking in the
// keys of others, and forgetting keys.
#include <algorithm>
#include <limits>

#include "common/log.h"
#include "protocol/crypto/key_messages.h"
#include "protocol/crypto/key_protocol.h"
#include "runtime/crypto/mls/provider.h"

namespace qor::runtime::crypto::mls::provider {

namespace kpv = protocol::crypto::sender_keys::key_protocol_verify;

namespace {

constexpr std::string_view NO_GROUP_PROVIDER_SENDER_KEYS = "no MLS group for this context";

struct QueueError {
  enum class Stage { Seal, Length, Encode } stage;
  std::string text;
};

// A KeyResponse sealing `key` to one member's wrapping key.
tl::expected<util::Bytes, QueueError> build_key_response(const std::string& ctx_key, const std::string& local_did,
                                                         const WrappingKey& member_key, const SenderKey& key,
                                                         std::uint64_t epoch) {
  auto sealed = kpv::hpke_seal_sender_key(key, member_key, ctx_key, local_did, epoch);
  if (!sealed) return tl::unexpected(QueueError{QueueError::Stage::Seal, sealed.error().message()});
  if (sealed->ciphertext.size() != 48 || sealed->enc.size() != 32)
    return tl::unexpected(QueueError{QueueError::Stage::Length, std::to_string(sealed->ciphertext.size())});
  kpv::SenderKeyResponse response;
  response.sender_did = local_did;
  response.epoch = epoch;
  std::copy(sealed->ciphertext.begin(), sealed->ciphertext.end(), response.hpke_sealed_key.begin());
  std::copy(sealed->enc.begin(), sealed->enc.end(), response.ephemeral_pubkey.begin());
  auto bytes = kpv::SenderKeyDistributionMessage(std::move(response)).to_bytes();
  if (!bytes) return tl::unexpected(QueueError{QueueError::Stage::Encode, bytes.error().message()});
  return std::move(*bytes);
}

std::uint64_t saturating_add_provider_sender_keys(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

CreationResult<void> MlsCryptoProvider::generate_sender_key(const ContextId& id) {
  Held held = hold(id, false);
  if (!held.present())
    return tl::unexpected(ContextCreationError::crypto("no MLS group for this context — cannot generate sender key"));
  held.state().local_sender_key = SenderKey::generate();
  return {};
}

Result<void> MlsCryptoProvider::rotate_sender_key(const ContextId& id) {
  auto held = lookup(id, false);
  if (!held) return tl::unexpected(held.error());
  auto& st = held->state();
  // Checked before the key is replaced: a new key at the old epoch would be
  // sent under an epoch its receivers already hold another key for.
  if (st.sender_key_epoch == std::numeric_limits<std::uint64_t>::max())
    return tl::unexpected(ContextError::crypto("sender key epoch overflow"));
  st.local_sender_key = SenderKey::generate();
  ++st.sender_key_epoch;
  const std::string ctx_key = context_key(id);
  st.sender_key_store.set_unchecked(ctx_key, local_did_, st.local_sender_key);
  const auto members = st.member_wrapping_keys;
  for (const auto& [member, wrapping] : members) {
    if (member == local_did_) continue;
    auto bytes = build_key_response(ctx_key, local_did_, wrapping, st.local_sender_key, st.sender_key_epoch);
    if (!bytes) {
      switch (bytes.error().stage) {
        case QueueError::Stage::Seal:
          log::warn(LOG_TARGET, "HPKE seal failed for sender key rotation — skipping",
                    {{"member_did", member}, {"error", bytes.error().text}});
          break;
        case QueueError::Stage::Length:
          log::warn(LOG_TARGET, "HPKE seal produced " + bytes.error().text + " bytes, expected 48 — skipping",
                    {{"member_did", member}});
          break;
        case QueueError::Stage::Encode:
          log::warn(LOG_TARGET, "failed to serialize sender key distribution — skipping",
                    {{"member_did", member}, {"error", bytes.error().text}});
          break;
      }
      continue;
    }
    st.pending_sender_key_messages.emplace_back(member, std::move(*bytes));
  }
  return {};
}

Result<void> MlsCryptoProvider::distribute_sender_key(const ContextId& id, std::string_view member_did) {
  auto held = lookup(id, false);
  if (!held) return tl::unexpected(held.error());
  auto& st = held->state();
  const std::string ctx_key = context_key(id);
  st.sender_key_store.set_unchecked(ctx_key, local_did_, st.local_sender_key);
  auto it = st.member_wrapping_keys.find(std::string(member_did));
  if (it == st.member_wrapping_keys.end()) {
    log::debug(LOG_TARGET, "no wrapping key for member — sender key stored locally only",
               {{"member_did", member_did}, {"context_id", ctx_key}});
    return {};
  }
  auto bytes = build_key_response(ctx_key, local_did_, it->second, st.local_sender_key, st.sender_key_epoch);
  if (!bytes) {
    switch (bytes.error().stage) {
      case QueueError::Stage::Seal:
        return tl::unexpected(ContextError::crypto("HPKE seal failed: " + bytes.error().text));
      case QueueError::Stage::Length:
        return tl::unexpected(ContextError::crypto("HPKE seal produced " + bytes.error().text + " bytes, expected 48"));
      case QueueError::Stage::Encode:
        return tl::unexpected(ContextError::crypto("serialization failed: " + bytes.error().text));
    }
  }
  st.pending_sender_key_messages.emplace_back(std::string(member_did), std::move(*bytes));
  return {};
}

Result<void> MlsCryptoProvider::process_incoming_sender_key(const ContextId& id, std::string_view sender_did,
                                                            util::ByteView message) {
  auto decoded = kpv::SenderKeyDistributionMessage::from_bytes(message);
  if (!decoded) return tl::unexpected(ContextError::crypto("deserialization failed: " + decoded.error().message()));
  const auto* response = std::get_if<kpv::SenderKeyResponse>(&*decoded);
  if (!response) return tl::unexpected(ContextError::crypto("expected SenderKeyDistributionMessage::KeyResponse"));
  const std::string ctx_key = context_key(id);
  auto secret = wrapping_secret();
  auto key = kpv::hpke_open_sender_key(response->hpke_sealed_key, response->ephemeral_pubkey, secret->view(), ctx_key,
                                       response->sender_did, response->epoch);
  if (!key) return tl::unexpected(ContextError::crypto("HPKE open failed: " + key.error().message()));
  // The opened key is a SenderKey, which wipes itself on every early return.
  if (response->sender_did != sender_did)
    return tl::unexpected(ContextError::crypto("sender DID mismatch in sender key distribution"));
  auto held = lookup(id, false);
  if (!held) return tl::unexpected(held.error());
  auto& st = held->state();
  const std::uint64_t high_water = st.sender_key_store.epoch(ctx_key, response->sender_did);
  if (response->epoch > saturating_add_provider_sender_keys(high_water, MAX_EPOCH_ADVANCE))
    return tl::unexpected(ContextError::crypto("epoch poisoning: claimed epoch exceeds acceptable advance"));
  std::optional<ContextCryptoState::PreviousSenderKey> previous;
  if (const SenderKey* current = st.sender_key_store.get(ctx_key, response->sender_did);
      current && high_water < response->epoch) {
    previous.emplace();
    previous->epoch = high_water;
    previous->key = *current;
    if (auto pos = st.recv_sequence_tracker.find(response->sender_did);
        pos != st.recv_sequence_tracker.end() && pos->second.first == high_water) {
      previous->high = pos->second.second;
      previous->missing = st.recv_missing[response->sender_did];
    }
  }
  auto set = st.sender_key_store.set_checked(ctx_key, response->sender_did, std::move(*key), response->epoch);
  if (!set) return tl::unexpected(ContextError::crypto("epoch check failed: " + set.error().message()));
  if (previous) st.previous_sender_keys.insert_or_assign(response->sender_did, std::move(*previous));
  return {};
}

Result<void> MlsCryptoProvider::remove_member_sender_key(const ContextId& id, std::string_view member_did) {
  auto held = lookup(id, false);
  if (!held) return tl::unexpected(held.error());
  auto& st = held->state();
  const std::string member(member_did);
  (void)st.sender_key_store.remove(context_key(id), member);  // the returned key wipes itself
  st.member_wrapping_keys.erase(member);
  st.recv_sequence_tracker.erase(member);
  st.recv_missing.erase(member);
  st.previous_sender_keys.erase(member);
  std::erase_if(st.recv_sequence_tracker,
                [&](const auto& entry) { return !st.member_wrapping_keys.count(entry.first); });
  return {};
}

void MlsCryptoProvider::destroy_sender_key(const ContextId& id) {
  {
    Held held = hold(id, false);
    if (held.present()) {
      auto& st = held.state();
      st.local_sender_key = SenderKey::generate();
      const std::string ctx_key = context_key(id);
      for (const auto& [sender, key] : st.sender_key_store.get_all(ctx_key))
        (void)st.sender_key_store.remove(ctx_key, sender);
    }
  }
  std::lock_guard lock(broadcast_mutex_);
  broadcast_keys_.erase(id);
}

Result<std::vector<std::pair<std::string, util::Bytes>>> MlsCryptoProvider::drain_pending_sender_key_messages(
    const ContextId& id) {
  auto held = lookup(id, false);
  if (!held) return tl::unexpected(held.error());
  std::vector<std::pair<std::string, util::Bytes>> out;
  out.swap(held->state().pending_sender_key_messages);
  return out;
}

}  // namespace qor::runtime::crypto::mls::provider
