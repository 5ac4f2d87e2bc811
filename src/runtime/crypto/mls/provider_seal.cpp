// Context messages on the way out and in: the sender-key layer inside an MLS
// application message inside an outer envelope; management payloads carried
// by MLS alone behind the "QORM" magic.
#include <algorithm>
#include <limits>

#include "mls/group/encrypt.h"
#include "protocol/crypto/sender_keys_encrypt.h"
#include "protocol/envelope/outer.h"
#include "runtime/crypto/mls/provider.h"

namespace qor::runtime::crypto::mls::provider {

namespace skenc = protocol::crypto::sender_keys::encrypt;
namespace outer = protocol::envelope::outer;
namespace inner = protocol::envelope::inner;
namespace mls_encrypt = qor::mls::encrypt;

namespace {


Result<util::Bytes> mls_application(QorMlsGroup& group, util::ByteView data) {
  auto message = mls_encrypt::encrypt(group, data);
  if (!message) return tl::unexpected(ContextError::crypto(message.error().text()));
  auto bytes = mls_encrypt::serialize_ciphertext(*message);
  if (!bytes) return tl::unexpected(ContextError::crypto(bytes.error().text()));
  return std::move(*bytes);
}

bool is_management(util::ByteView data) {
  return data.size() >= MANAGEMENT_MAGIC.size() && std::equal(MANAGEMENT_MAGIC.begin(), MANAGEMENT_MAGIC.end(), data.begin());
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Takes a frame once: above the sender's highest (epoch, sequence), or a
// late one of the same epoch that is still missing within the window. Every
// other frame is a replay or too late. The state changes only on acceptance.
bool accept_frame(ContextCryptoState& st, const std::string& sender, std::uint64_t epoch, std::uint64_t sequence) {
  auto& missing = st.recv_missing[sender];
  auto it = st.recv_sequence_tracker.find(sender);
  if (it != st.recv_sequence_tracker.end()) {
    const auto [high_epoch, high_seq] = it->second;
    if (epoch < high_epoch) return false;
    if (epoch == high_epoch && sequence <= high_seq) return missing.erase(sequence) > 0;
  }
  // A new highest frame: what lies between the old highest and it (within
  // the window) is now missing.
  std::uint64_t from = 0;
  if (it != st.recv_sequence_tracker.end() && it->second.first == epoch) {
    from = it->second.second + 1;
  } else {
    missing.clear();
  }
  if (sequence > RECV_REORDER_WINDOW) from = std::max(from, sequence - RECV_REORDER_WINDOW);
  for (std::uint64_t s = from; s < sequence; ++s) missing.insert(s);
  while (!missing.empty() && sequence - *missing.begin() > RECV_REORDER_WINDOW) missing.erase(missing.begin());
  st.recv_sequence_tracker[sender] = {epoch, sequence};
  return true;
}

// A frame under the sender's previous key: one still missing below the
// highest taken under that key, or one above it within the window, each once.
bool accept_previous_frame(ContextCryptoState::PreviousSenderKey& previous, std::uint64_t sequence) {
  if (previous.high && sequence <= *previous.high) return previous.missing.erase(sequence) > 0;
  const std::uint64_t base = previous.high ? *previous.high : 0;
  if (sequence - base > RECV_REORDER_WINDOW) return false;
  if (previous.taken_above.size() >= RECV_REORDER_WINDOW) return false;
  return previous.taken_above.insert(sequence).second;
}

}  // namespace

Result<util::Bytes> MlsCryptoProvider::seal(const ContextId& id, const inner::InnerEnvelope& envelope,
                                            util::ByteView routing_id, std::uint32_t blob_ttl) {
  auto held = lookup(id, true);
  if (!held) return tl::unexpected(held.error());
  auto& st = held->state();
  if (context_id_to_bytes(envelope.context_id) != id)
    return tl::unexpected(ContextError::crypto("inner envelope context_id does not resolve to the supplied context_id"));
  auto encoded = inner::to_bytes(envelope);
  if (!encoded) return tl::unexpected(ContextError::crypto("inner envelope serialization: " + encoded.error().message()));
  // The counter is checked before anything is encrypted, so an exhausted
  // counter never sends the last value.
  if (st.send_sequence == std::numeric_limits<std::uint64_t>::max())
    return tl::unexpected(ContextError::crypto("send sequence counter overflow"));
  auto body = skenc::encrypt_sender_layer(st.local_sender_key.view(), *encoded, util::as_bytes(envelope.context_id),
                                          util::as_bytes(local_did_), st.sender_key_epoch, st.send_sequence);
  if (!body) return tl::unexpected(ContextError::crypto(body.error().message()));
  auto frame = skenc::build_sender_header(st.sender_key_epoch, st.send_sequence, *body);
  auto mls_bytes = mls_application(st.group, frame);
  if (!mls_bytes) return tl::unexpected(mls_bytes.error());
  auto env = outer::create_outer_envelope(routing_id, std::nullopt, blob_ttl, std::move(*mls_bytes));
  if (!env) return tl::unexpected(ContextError::crypto(env.error().message()));
  ++st.send_sequence;
  auto out = env->to_bytes();
  if (!out) return tl::unexpected(ContextError::crypto("outer envelope serialization: " + out.error().message()));
  return std::move(*out);
}

Result<OpenedMessage> MlsCryptoProvider::open(const ContextId& id, std::string_view context_id_str,
                                              util::ByteView bytes) {
  auto held = lookup(id, true);
  if (!held) return tl::unexpected(held.error());
  auto& st = held->state();
  if (context_id_to_bytes(context_id_str) != id)
    return tl::unexpected(ContextError::crypto("context_id_str does not resolve to the supplied context_id"));
  auto env = outer::OuterEnvelope::from_bytes(bytes);
  if (!env) return tl::unexpected(ContextError::crypto("outer envelope deserialization: " + env.error().message()));
  // Membership commits are merged only as the context's roles allow.
  st.group.set_membership_authoriser(group_authoriser(id));
  auto content = mls_encrypt::decrypt_with_sender_did(st.group, env->encrypted_blob, *clock_);
  if (!content) return tl::unexpected(ContextError::crypto(content.error().text()));
  auto* app = std::get_if<mls_encrypt::ApplicationMessage>(&*content);
  if (!app) return OpenedMessage{Handshake{}};
  const util::Bytes& data = app->plaintext;
  if (is_management(data)) {
    if (data.size() - MANAGEMENT_MAGIC.size() > MAX_MANAGEMENT_PAYLOAD)
      return tl::unexpected(ContextError::crypto("management payload exceeds size limit"));
    return OpenedMessage{
        Management{app->sender_did, util::Bytes(data.begin() + MANAGEMENT_MAGIC.size(), data.end())}};
  }
  const std::string ctx_key = context_key(id);
  const SenderKey* key = st.sender_key_store.get(ctx_key, app->sender_did);
  if (!key) return tl::unexpected(ContextError::crypto("sender key lookup failed"));
  auto header = skenc::parse_sender_header(data);
  if (!header) return tl::unexpected(ContextError::crypto(header.error().message()));
  // A frame sealed under the sender's previous key (just before its rotation).
  ContextCryptoState::PreviousSenderKey* previous = nullptr;
  if (auto it = st.previous_sender_keys.find(app->sender_did);
      it != st.previous_sender_keys.end() && it->second.epoch == header->epoch &&
      header->epoch < st.sender_key_store.epoch(ctx_key, app->sender_did)) {
    previous = &it->second;
    key = &previous->key;
  }
  auto plain = skenc::decrypt_sender_layer(key->view(), header->body, util::as_bytes(context_id_str),
                                           util::as_bytes(app->sender_did), header->epoch, header->sequence);
  if (!plain) return tl::unexpected(ContextError::crypto(plain.error().message()));
  const std::uint64_t high_water = st.sender_key_store.epoch(ctx_key, app->sender_did);
  const std::uint64_t ceiling = saturating_add(high_water, MAX_EPOCH_ADVANCE);
  if (header->epoch > ceiling)
    return tl::unexpected(ContextError::crypto("sender key epoch " + std::to_string(header->epoch) +
                                               " exceeds ceiling " + std::to_string(ceiling) + " (stored high-water " +
                                               std::to_string(high_water) + ", MAX_EPOCH_ADVANCE 1000)"));
  auto decoded = inner::from_bytes(*plain);
  if (!decoded) return tl::unexpected(ContextError::crypto(decoded.error().message()));
  const bool accepted = previous ? accept_previous_frame(*previous, header->sequence)
                                 : accept_frame(st, app->sender_did, header->epoch, header->sequence);
  if (!accepted) return tl::unexpected(ContextError::crypto("replay or reorder detected"));
  return OpenedMessage{OpenedEnvelope{std::move(*decoded), std::move(app->sender_did)}};
}

Result<util::Bytes> MlsCryptoProvider::mls_encrypt_management(const ContextId& id, util::ByteView payload,
                                                               util::ByteView routing_id, std::uint32_t blob_ttl) {
  if (payload.size() > MAX_MANAGEMENT_PAYLOAD)
    return tl::unexpected(ContextError::crypto("management payload exceeds size limit"));
  auto held = lookup(id, true);
  if (!held) return tl::unexpected(held.error());
  util::Bytes data(MANAGEMENT_MAGIC.begin(), MANAGEMENT_MAGIC.end());
  data.insert(data.end(), payload.begin(), payload.end());
  auto mls_bytes = mls_application(held->state().group, data);
  if (!mls_bytes) return tl::unexpected(mls_bytes.error());
  auto env = outer::create_outer_envelope(routing_id, std::nullopt, blob_ttl, std::move(*mls_bytes));
  if (!env) return tl::unexpected(ContextError::crypto(env.error().message()));
  auto out = env->to_bytes();
  if (!out) return tl::unexpected(ContextError::crypto("serialization: " + out.error().message()));
  return std::move(*out);
}

}  // namespace qor::runtime::crypto::mls::provider
