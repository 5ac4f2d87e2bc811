#include "protocol/context/broadcast_context.h"

#include <limits>

#include "msgpack/writer.h"
#include "primitives/primitives.h"

namespace qor::protocol::context::broadcast {

namespace {
constexpr std::uint64_t MAX_EPOCH = std::numeric_limits<std::uint64_t>::max();

ContextError epoch_overflow() { return ContextError::crypto("broadcast key epoch overflow"); }
ContextError author_not_found(std::string_view did) {
  return ContextError::member_not_found("author not found: " + std::string(did));
}
BlockResult block_result(const AuthorState& a) { return {a.author_did, a.block_list, a.broadcast_key, a.epoch}; }
}  // namespace

tl::expected<void, ContextError> rotate_author_key(AuthorState& author) {
  if (author.epoch == MAX_EPOCH) return tl::unexpected(epoch_overflow());
  author.broadcast_key = BroadcastKeyBytes::generate();
  ++author.epoch;
  return {};
}

tl::expected<BroadcastContext, ContextError> BroadcastContext::create(std::string context_id, params::ContextMode mode,
                                                                      BroadcastAdmission admission) {
  if (mode != params::ContextMode::Broadcast) return tl::unexpected(ContextError::broadcast_memory_scope());
  BroadcastContext b;
  b.context_id = std::move(context_id);
  b.admission = admission;
  return b;
}

BroadcastContext BroadcastContext::from_snapshot(BroadcastContextSnapshot snapshot) {
  BroadcastContext b;
  b.context_id = std::move(snapshot.context_id);
  b.admission = snapshot.admission;
  for (auto& [did, record] : snapshot.subscribers) b.subscribers.emplace(did, std::move(record));
  for (auto& [did, a] : snapshot.authors) {
    // The map key names the author, as the live state is keyed.
    b.authors.emplace(did, AuthorState{std::move(a.author_did), a.broadcast_key, a.epoch, a.next_sequence,
                                       std::move(a.block_list)});
  }
  b.banned_subscribers.insert(snapshot.banned_subscribers.begin(), snapshot.banned_subscribers.end());
  return b;
}

BroadcastContextSnapshot BroadcastContext::to_snapshot() const {
  BroadcastContextSnapshot s;
  s.context_id = context_id;
  s.admission = admission;
  for (const auto& [did, record] : subscribers) s.subscribers.emplace(did, record);
  for (const auto& [did, a] : authors) {
    s.authors.emplace(did, AuthorStateSnapshot{a.author_did, a.broadcast_key, a.epoch, a.next_sequence, a.block_list});
  }
  s.banned_subscribers.insert(banned_subscribers.begin(), banned_subscribers.end());
  return s;
}

tl::expected<const AuthorState*, ContextError> BroadcastContext::add_author(const std::string& author_did) {
  if (authors.contains(author_did)) {
    return tl::unexpected(ContextError::permission_denied("author already registered: " + author_did));
  }
  auto [it, _] = authors.emplace(author_did, AuthorState{author_did, BroadcastKeyBytes::generate(), 0, 1, {}});
  return &it->second;
}

const AuthorState* BroadcastContext::get_author(std::string_view author_did) const {
  auto it = authors.find(author_did);
  return it == authors.end() ? nullptr : &it->second;
}

tl::expected<AuthorBlockResult, ContextError> BroadcastContext::block_author(std::string_view author_did) {
  auto it = authors.find(author_did);
  if (it == authors.end()) return tl::unexpected(author_not_found(author_did));
  AuthorBlockResult result{it->second.author_did, it->second.epoch};
  authors.erase(it);
  return result;
}

bool BroadcastContext::is_subscriber(std::string_view did) const { return subscribers.find(did) != subscribers.end(); }

bool BroadcastContext::is_banned(std::string_view did) const {
  return banned_subscribers.find(did) != banned_subscribers.end();
}

tl::expected<UnsubscribeResult, ContextError> BroadcastContext::unsubscribe(std::string_view subscriber_did, bool rotate) {
  auto it = subscribers.find(subscriber_did);
  if (it == subscribers.end()) {
    return tl::unexpected(ContextError::member_not_found("subscriber not found: " + std::string(subscriber_did)));
  }
  subscribers.erase(it);
  UnsubscribeResult result{std::string(subscriber_did), {}};
  if (!rotate) return result;
  for (auto& [did, author] : authors) {
    if (auto r = rotate_author_key(author); !r) return tl::unexpected(r.error());
    result.rotations.push_back(block_result(author));
  }
  return result;
}

tl::expected<BlockResult, ContextError> BroadcastContext::block_subscriber(std::string_view author_did,
                                                                           std::string_view subscriber_did) {
  auto it = authors.find(author_did);
  if (it == authors.end()) return tl::unexpected(author_not_found(author_did));
  AuthorState& author = it->second;
  author.block_list.insert(std::string(subscriber_did));
  if (auto r = rotate_author_key(author); !r) return tl::unexpected(r.error());
  return block_result(author);
}

tl::expected<GovernanceBanResult, ContextError> BroadcastContext::governance_ban_subscriber(
    std::string_view subscriber_did) {
  const std::string did(subscriber_did);
  banned_subscribers.insert(did);
  const bool was_subscriber = subscribers.erase(did) > 0;
  for (const auto& [_, author] : authors) {
    if (author.epoch == MAX_EPOCH) return tl::unexpected(epoch_overflow());
  }
  GovernanceBanResult result{did, {}};
  for (auto& [_, author] : authors) {
    if (was_subscriber) author.block_list.insert(did);
    (void)rotate_author_key(author);  // cannot fail: every epoch was checked above
    result.rotated_authors.push_back(AuthorKeyRotation{
        author.author_did, author.epoch,
        crypto::sender_keys::broadcast::BroadcastKey(author.broadcast_key.bytes(), author.epoch, author.author_did)});
  }
  return result;
}

void BroadcastContext::governance_unban_subscriber(std::string_view did) {
  if (auto it = banned_subscribers.find(did); it != banned_subscribers.end()) banned_subscribers.erase(it);
  for (auto& [_, author] : authors) {
    if (auto it = author.block_list.find(std::string(did)); it != author.block_list.end()) author.block_list.erase(it);
  }
}

tl::expected<void, ContextError> BroadcastContext::rotate_all_author_keys() {
  for (const auto& [_, author] : authors) {
    if (author.epoch == MAX_EPOCH) return tl::unexpected(epoch_overflow());
  }
  for (auto& [_, author] : authors) (void)rotate_author_key(author);
  return {};
}

util::Bytes BroadcastKeyRequest::signing_bytes() const {
  constexpr std::string_view domain = "qor broadcast key request v1";
  msgpack::Writer w;
  w.raw(util::as_bytes(domain));
  w.raw(util::Bytes{0});
  w.array_header(6);
  w.str(context_id);
  w.str(author_did);
  w.str(requester_did);
  w.bin(wrapping_public_key);
  w.uint(timestamp);
  w.str(did::to_text(signing_key_id));
  return w.take();
}

KeyRequestDecision BroadcastContext::handle_key_request(const BroadcastKeyRequest& request,
                                                        const crypto::ucan::validate::DidResolver& keys,
                                                        std::uint64_t now) const {
  const KeyDenied denied{std::string(KEY_REQUEST_DENIED)};
  // Who asks is proven by the request's signature, never taken from its text.
  if (request.context_id != context_id) return denied;
  const std::uint64_t t = request.timestamp;
  if (t > now ? t - now > KEY_REQUEST_MAX_SKEW_SECS : now - t > KEY_REQUEST_MAX_SKEW_SECS) return denied;
  auto key = keys.resolve_public_key_by_kid(request.requester_did, did::to_text(request.signing_key_id));
  if (!key || key->size() != 32) return denied;
  if (!primitives::ed25519_verify(*key, request.signing_bytes(), request.signature)) return denied;

  const std::string_view author_did = request.author_did;
  const std::string_view requester_did = request.requester_did;
  const util::ByteView requester_public_key(request.wrapping_public_key);
  if (is_banned(requester_did)) return denied;
  const AuthorState* author = get_author(author_did);
  if (!author) return denied;
  if (author->block_list.contains(std::string(requester_did))) return denied;
  const bool subscriber = is_subscriber(requester_did);
  if (!subscriber && !get_author(requester_did)) return denied;
  if (admission == BroadcastAdmission::Gated && subscriber &&
      !subscribers.find(requester_did)->second.has_ucan) {
    return denied;
  }
  auto sealed = crypto::sender_keys::broadcast::seal_broadcast_key_to_subscriber(
      author->broadcast_key.view(), requester_public_key, context_id, author->author_did, author->epoch);
  if (!sealed) return KeyDenied{"seal failed: " + sealed.error().message()};
  return KeyGranted{std::move(sealed->enc), std::move(sealed->ciphertext), author->epoch};
}

bool BroadcastContext::apply_read_exclusions(const std::set<std::string>& excluded) {
  bool changed = false;
  for (const auto& did : excluded) {
    changed |= subscribers.erase(did) > 0;
    for (auto& [_, author] : authors) changed |= author.block_list.insert(did).second;
  }
  return changed;
}

}  // namespace qor::protocol::context::broadcast
