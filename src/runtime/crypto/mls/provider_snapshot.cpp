// Export and restore of one context's crypto state, and the floors that keep
// a restore from reopening a replay window the live state had closed.
#include <algorithm>
#include <limits>

#include "mls/signer_store.h"
#include "primitives/primitives.h"
#include "runtime/crypto/mls/provider.h"
#include "runtime/crypto/mls/serialized_signer.h"

namespace qor::runtime::crypto::mls::provider {

namespace group = qor::mls::group;
using snapshot::MlsCryptoSnapshot;
using snapshot::RecvPosition;

namespace {

std::uint64_t saturating_add_provider_snapshot(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

Result<util::SecretBytes> MlsCryptoProvider::export_crypto_state(const ContextId& id) {
  Held held = hold(id, false);
  if (!held.present()) return util::SecretBytes{};
  auto& st = held.state();
  auto group_id = st.group.group_id();
  if (!group_id) return tl::unexpected(ContextError::crypto("MLS group destroyed"));
  auto signer = st.group.signer_key_pair();
  if (!signer) return tl::unexpected(ContextError::crypto("MLS signer destroyed"));
  MlsCryptoSnapshot snap;
  snap.group_id = *group_id;
  auto signer_bytes = backend::encode_signature_key_pair((*signer)->key_pair());
  if (!signer_bytes) return tl::unexpected(ContextError::crypto("signer serialization: " + signer_bytes.error()));
  snap.signer_bytes.assign(signer_bytes->view().begin(), signer_bytes->view().end());
  auto entries = st.group.storage_entries();
  if (!entries) return tl::unexpected(ContextError::crypto("storage lock poisoned: " + entries.error().text()));
  for (const auto& [key, value] : *entries)
    snap.mls_storage_entries.emplace_back(key, util::Bytes(value.view().begin(), value.view().end()));
  const std::string ctx_key = context_key(id);
  for (const auto& [sender, key] : st.sender_key_store.get_all(ctx_key)) snap.sender_key_entries.emplace_back(sender, key);
  snap.sender_key_epochs = st.sender_key_store.epochs_for_context(ctx_key);
  snap.wrapping_public_key = wrapping_public_key();
  auto secret = wrapping_secret();
  snap.wrapping_secret_key.assign(secret->view().begin(), secret->view().end());
  snap.local_sender_key = st.local_sender_key;
  snap.sender_key_epoch = st.sender_key_epoch;
  snap.send_sequence = st.send_sequence;
  for (const auto& [member, key] : st.member_wrapping_keys) snap.member_wrapping_keys.emplace_back(member, key);
  for (const auto& [sender, pos] : st.recv_sequence_tracker)
    snap.recv_sequence_tracker.push_back(RecvPosition{sender, pos.first, pos.second});
  for (const auto& [sender, missing] : st.recv_missing)
    if (!missing.empty()) snap.recv_missing.emplace_back(sender, std::vector<std::uint64_t>(missing.begin(), missing.end()));
  for (const auto& [sender, prev] : st.previous_sender_keys) {
    snapshot::PreviousKeyRecord r;
    r.sender = sender;
    r.epoch = prev.epoch;
    r.key = prev.key;
    r.high = prev.high;
    r.missing.assign(prev.missing.begin(), prev.missing.end());
    r.taken_above.assign(prev.taken_above.begin(), prev.taken_above.end());
    snap.previous_sender_keys.push_back(std::move(r));
  }
  snap.receive_order = st.receive_order;
  auto bytes = snapshot::encode(snap);
  if (!bytes) return tl::unexpected(ContextError::crypto("snapshot serialization: " + bytes.error()));
  return std::move(*bytes);
}

Result<void> MlsCryptoProvider::set_receive_order(const ContextId& id, util::Bytes saved) {
  auto held = lookup(id, false);
  if (!held) return tl::unexpected(held.error());
  held->state().receive_order = std::move(saved);
  return {};
}

std::optional<util::Bytes> MlsCryptoProvider::receive_order(const ContextId& id) const {
  Held held = hold(id, false);
  if (!held.present()) return std::nullopt;
  return held.state().receive_order;
}

struct MlsCryptoProvider::Decoded {
  ContextCryptoState state;
  std::optional<std::pair<WrappingKey, util::SecretBytes>> wrapping_pair;
};

Result<MlsCryptoProvider::Decoded> MlsCryptoProvider::decode_crypto_state(const ContextId& id,
                                                                          util::ByteView bytes) const {
  auto snap = snapshot::decode(bytes);
  if (!snap) return tl::unexpected(ContextError::crypto("snapshot deserialization: " + snap.error()));
  std::optional<std::pair<WrappingKey, util::SecretBytes>> pair_to_install;
  const bool usable_pair =
      std::any_of(snap->wrapping_public_key.begin(), snap->wrapping_public_key.end(), [](auto b) { return b != 0; }) &&
      snap->wrapping_secret_key.size() == 32;
  if (usable_pair) {
    // A pair whose halves do not belong together would seal sender keys to
    // a key nobody holds, or hand out a secret for someone else's key.
    auto derived = primitives::x25519_public_from_secret(snap->wrapping_secret_key);
    if (!derived || derived->size() != 32 ||
        !std::equal(derived->begin(), derived->end(), snap->wrapping_public_key.begin()))
      return tl::unexpected(ContextError::crypto("wrapping key pair mismatch: public key is not X25519 of the secret"));
    pair_to_install.emplace(snap->wrapping_public_key, util::SecretBytes(util::ByteView(snap->wrapping_secret_key)));
  }
  group::StorageEntries entries;
  entries.reserve(snap->mls_storage_entries.size());
  for (const auto& [key, value] : snap->mls_storage_entries)
    entries.emplace_back(key, util::SecretBytes(util::ByteView(value)));
  auto pair = backend::decode_signature_key_pair(snap->signer_bytes);
  if (!pair) return tl::unexpected(ContextError::crypto("signer deserialization: " + pair.error()));
  auto loaded = group::load_group(group::storage_from_entries(entries), group::EagerDropSigner(std::move(*pair)),
                                  snap->group_id, keys_.resolver);
  if (!loaded) return tl::unexpected(ContextError::crypto("MLS group load failed: " + loaded.error().text()));

  ContextCryptoState st(std::move(*loaded));
  const std::string ctx_key = context_key(id);
  for (const auto& [sender, epoch] : snap->sender_key_epochs)
    st.sender_key_store.restore_epoch_high_water(ctx_key, sender, epoch);
  for (const auto& [sender, key] : snap->sender_key_entries) {
    st.sender_key_store.set_unchecked(ctx_key, sender, key);
    if (snap->sender_key_epochs.empty())
      st.sender_key_store.restore_epoch_high_water(ctx_key, sender, std::max<std::uint64_t>(snap->sender_key_epoch, 1));
  }
  for (const auto& [member, key] : snap->member_wrapping_keys) st.member_wrapping_keys.insert_or_assign(member, key);
  for (const auto& pos : snap->recv_sequence_tracker)
    st.recv_sequence_tracker.insert_or_assign(pos.sender, std::make_pair(pos.epoch, pos.sequence));
  // Late frames are taken only within the window below the sender's
  // highest, as when they were saved.
  for (const auto& [sender, missing] : snap->recv_missing) {
    auto pos = st.recv_sequence_tracker.find(sender);
    if (pos == st.recv_sequence_tracker.end()) continue;
    auto& into = st.recv_missing[sender];
    for (auto seq : missing)
      if (seq < pos->second.second && pos->second.second - seq <= RECV_REORDER_WINDOW) into.insert(seq);
  }
  for (const auto& r : snap->previous_sender_keys) {
    if (r.epoch >= st.sender_key_store.epoch(ctx_key, r.sender)) continue;  // not older than the current key
    ContextCryptoState::PreviousSenderKey prev;
    prev.epoch = r.epoch;
    prev.key = r.key;
    prev.high = r.high;
    const std::uint64_t base = r.high.value_or(0);
    for (auto seq : r.missing)
      if (r.high && seq < base && base - seq <= RECV_REORDER_WINDOW) prev.missing.insert(seq);
    for (auto seq : r.taken_above)
      if (seq > base && seq - base <= RECV_REORDER_WINDOW && prev.taken_above.size() < RECV_REORDER_WINDOW)
        prev.taken_above.insert(seq);
    st.previous_sender_keys.insert_or_assign(r.sender, std::move(prev));
  }
  st.receive_order = snap->receive_order;
  st.local_sender_key = snap->local_sender_key;
  st.sender_key_epoch = snap->sender_key_epoch;
  st.send_sequence = snap->send_sequence;
  return Decoded{std::move(st), std::move(pair_to_install)};
}

void MlsCryptoProvider::install(const ContextId& id, Decoded decoded) {
  if (decoded.wrapping_pair) {
    std::lock_guard lock(wrapping_mutex_);
    wrapping_public_key_ = std::make_shared<const WrappingKey>(decoded.wrapping_pair->first);
    wrapping_secret_key_ = std::make_shared<const util::SecretBytes>(std::move(decoded.wrapping_pair->second));
  }
  Held held = hold(id, true);
  held.slot->state.reset();
  held.slot->state.emplace(std::move(decoded.state));
}

Result<void> MlsCryptoProvider::restore_crypto_state(const ContextId& id, util::ByteView bytes) {
  if (bytes.empty()) return {};
  auto decoded = decode_crypto_state(id, bytes);
  if (!decoded) return tl::unexpected(decoded.error());
  install(id, std::move(*decoded));
  return {};
}

Result<void> MlsCryptoProvider::restore_crypto_state_under_floors(const ContextId& id, util::ByteView bytes,
                                                                  const RestoreFloors& floors) {
  if (bytes.empty()) return {};
  auto decoded = decode_crypto_state(id, bytes);
  if (!decoded) return tl::unexpected(decoded.error());
  auto& st = decoded->state;
  const std::string ctx_key = context_key(id);

  // Sender-key epochs: the restored marks merged with the floors.
  if (!floors.sender_key_epochs.empty()) {
    SenderKeyStore scratch;
    for (const auto& [sender, floor] : floors.sender_key_epochs) scratch.restore_epoch_high_water(ctx_key, sender, floor);
    auto merged = scratch.merge_incoming_epochs(ctx_key, st.sender_key_store.epochs_for_context(ctx_key),
                                                floors.max_advance, floors.allow_floor_regression);
    if (!merged) {
      std::vector<std::string> senders;
      for (const auto& v : merged.error()) senders.push_back(std::get<0>(v));
      return tl::unexpected(ContextError::snapshot_floor_regression("sender_key_epoch", std::move(senders)));
    }
    for (const auto& [sender, epoch] : scratch.epochs_for_context(ctx_key))
      st.sender_key_store.restore_epoch_high_water(ctx_key, sender, epoch);
  }

  // Receive positions: none behind its floor, none too far above its epoch mark.
  if (!floors.recv_sequence.empty()) {
    if (!floors.allow_floor_regression) {
      std::map<std::string, std::uint64_t> high_water;
      for (const auto& [sender, epoch] : st.sender_key_store.epochs_for_context(ctx_key)) high_water[sender] = epoch;
      std::vector<std::string> violations;
      for (const auto& f : floors.recv_sequence) {
        auto it = st.recv_sequence_tracker.find(f.sender);
        if (it != st.recv_sequence_tracker.end() && it->second < std::make_pair(f.epoch, f.sequence))
          violations.push_back(f.sender);
      }
      for (const auto& [sender, pos] : st.recv_sequence_tracker) {
        auto hw = high_water.find(sender);
        if (pos.first > saturating_add_provider_snapshot(hw == high_water.end() ? 0 : hw->second, MAX_EPOCH_ADVANCE))
          violations.push_back(sender);
      }
      if (!violations.empty())
        return tl::unexpected(ContextError::snapshot_floor_regression("recv_sequence", std::move(violations)));
    }
    for (const auto& f : floors.recv_sequence) {
      const auto floor = std::make_pair(f.epoch, f.sequence);
      auto [it, inserted] = st.recv_sequence_tracker.emplace(f.sender, floor);
      if (!inserted) it->second = std::max(it->second, floor);
    }
  }
  install(id, std::move(*decoded));
  return {};
}

std::vector<std::pair<std::string, std::uint64_t>> MlsCryptoProvider::export_sender_key_epochs(
    const ContextId& id) const {
  Held held = hold(id, false);
  if (!held.present()) return {};
  return held.state().sender_key_store.epochs_for_context(context_key(id));
}

std::vector<RecvPosition> MlsCryptoProvider::export_recv_sequence_floors(const ContextId& id) const {
  Held held = hold(id, false);
  if (!held.present()) return {};
  std::vector<RecvPosition> out;
  for (const auto& [sender, pos] : held.state().recv_sequence_tracker)
    out.push_back(RecvPosition{sender, pos.first, pos.second});
  return out;
}

Result<void> MlsCryptoProvider::validate_and_merge_epoch_floors(
    const ContextId& id, const std::vector<std::pair<std::string, std::uint64_t>>& floors, std::uint64_t max_advance,
    bool allow_floor_regression) {
  if (floors.empty()) return {};
  const std::string ctx_key = context_key(id);
  const auto current = export_sender_key_epochs(id);
  SenderKeyStore scratch;
  for (const auto& [sender, floor] : floors) scratch.restore_epoch_high_water(ctx_key, sender, floor);
  auto merged = scratch.merge_incoming_epochs(ctx_key, current, max_advance, allow_floor_regression);
  if (!merged) {
    std::vector<std::string> senders;
    for (const auto& v : merged.error()) senders.push_back(std::get<0>(v));
    return tl::unexpected(ContextError::snapshot_floor_regression("sender_key_epoch", std::move(senders)));
  }
  Held held = hold(id, false);
  if (!held.present()) return {};
  for (const auto& [sender, epoch] : scratch.epochs_for_context(ctx_key))
    held.state().sender_key_store.restore_epoch_high_water(ctx_key, sender, epoch);
  return {};
}

Result<void> MlsCryptoProvider::validate_and_merge_recv_sequence_floors(const ContextId& id,
                                                                        const std::vector<RecvPosition>& floors,
                                                                        bool allow_floor_regression) {
  if (floors.empty()) return {};
  const std::string ctx_key = context_key(id);
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> restored;
  std::map<std::string, std::uint64_t> high_water;
  {
    Held held = hold(id, false);
    if (held.present()) {
      restored = held.state().recv_sequence_tracker;
      for (const auto& [sender, epoch] : held.state().sender_key_store.epochs_for_context(ctx_key))
        high_water[sender] = epoch;
    }
  }
  if (!allow_floor_regression) {
    std::vector<std::string> violations;
    for (const auto& f : floors) {
      auto it = restored.find(f.sender);
      if (it != restored.end() && it->second < std::make_pair(f.epoch, f.sequence)) violations.push_back(f.sender);
    }
    for (const auto& [sender, pos] : restored) {
      auto hw = high_water.find(sender);
      if (pos.first > saturating_add_provider_snapshot(hw == high_water.end() ? 0 : hw->second, MAX_EPOCH_ADVANCE))
        violations.push_back(sender);
    }
    if (!violations.empty())
      return tl::unexpected(ContextError::snapshot_floor_regression("recv_sequence", std::move(violations)));
  }
  Held held = hold(id, false);
  if (!held.present()) return {};
  auto& tracker = held.state().recv_sequence_tracker;
  for (const auto& f : floors) {
    const auto floor = std::make_pair(f.epoch, f.sequence);
    auto it = tracker.find(f.sender);
    if (it == tracker.end()) {
      tracker.emplace(f.sender, floor);
      held.state().recv_missing.erase(f.sender);
    } else if (it->second < floor) {
      it->second = floor;
      held.state().recv_missing.erase(f.sender);  // nothing below a raised floor is taken late
    }
  }
  return {};
}

}  // namespace qor::runtime::crypto::mls::provider
