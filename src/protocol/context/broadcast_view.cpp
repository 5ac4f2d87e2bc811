#include "protocol/context/broadcast_view.h"

#include <limits>

namespace qor::protocol::context::broadcast {

namespace {
constexpr std::uint64_t MAX_SEQUENCE = std::numeric_limits<std::uint64_t>::max();
}

tl::expected<SubscriptionResult, ContextError> BroadcastContextClassCView::subscribe(
    const std::string& subscriber_did, const crypto::ucan::UcanToken* token, std::uint64_t registered_at,
    crypto::ucan::validate::ValidationContext* validation) {
  if (state_.is_banned(subscriber_did)) {
    return tl::unexpected(ContextError::permission_denied("subscriber is not permitted to subscribe"));
  }
  if (state_.is_subscriber(subscriber_did)) {
    return tl::unexpected(ContextError::membership("subscriber already registered: " + subscriber_did));
  }
  if (state_.admission == BroadcastAdmission::Gated) {
    if (!token) return tl::unexpected(ContextError::permission_denied("gated broadcast requires messages:read UCAN"));
    if (!validation) {
      return tl::unexpected(
          ContextError::permission_denied("gated broadcast requires validation context for UCAN verification"));
    }
    auto required = crypto::ucan::capability::CapabilityUri::make(state_.context_id, "messages", "read");
    // The token admits only the DID it was issued to: its audience must be
    // the subscriber, whatever audience the caller's context names.
    crypto::ucan::validate::ValidationContext ctx = *validation;
    ctx.expected_audience = subscriber_did;
    if (auto valid = crypto::ucan::validate::validate_ucan(*token, required, ctx); !valid) {
      return tl::unexpected(ContextError::permission_denied("UCAN validation failed: " + valid.error().to_string()));
    }
  }
  state_.subscribers.insert_or_assign(subscriber_did, SubscriberRecord{subscriber_did, registered_at, token != nullptr});
  SubscriptionResult result{event::MemberJoined{did::DID(subscriber_did), "subscriber"}, {}};
  for (const auto& [did, author] : state_.authors) result.author_epochs.emplace(did, author.epoch);
  return result;
}

tl::expected<std::pair<std::string, std::set<std::string>>, ContextError> BroadcastContextClassCView::unblock_subscriber(
    std::string_view author_did, std::string_view subscriber_did) {
  auto it = state_.authors.find(author_did);
  if (it == state_.authors.end()) {
    return tl::unexpected(ContextError::member_not_found("author not found: " + std::string(author_did)));
  }
  AuthorState& author = it->second;
  auto blocked = author.block_list.find(std::string(subscriber_did));
  if (blocked == author.block_list.end()) {
    return tl::unexpected(ContextError::invalid_state("subscriber " + std::string(subscriber_did) +
                                                      " not blocked by author " + std::string(author_did)));
  }
  author.block_list.erase(blocked);
  return std::pair{author.author_did, author.block_list};
}

tl::expected<AuthorState*, ContextError> BroadcastContextClassCView::publishing_author(std::string_view author_did) const {
  auto it = state_.authors.find(author_did);
  if (it == state_.authors.end()) {
    return tl::unexpected(
        ContextError::permission_denied(std::string(author_did) + " is not an author (messages:write required)"));
  }
  return &it->second;
}

tl::expected<std::pair<std::uint64_t, std::uint64_t>, ContextError> BroadcastContextClassCView::reserve_publish(
    std::string_view author_did) {
  auto author = publishing_author(author_did);
  if (!author) return tl::unexpected(author.error());
  AuthorState& a = **author;
  if (a.next_sequence == MAX_SEQUENCE) return tl::unexpected(ContextError::crypto("broadcast sequence overflow"));
  return std::pair{a.next_sequence++, a.epoch};
}

tl::expected<PublishMetadata, ContextError> BroadcastContextClassCView::publish_metadata(
    std::string_view author_did) const {
  auto author = publishing_author(author_did);
  if (!author) return tl::unexpected(author.error());
  const AuthorState& a = **author;
  return PublishMetadata{state_.context_id, a.author_did, a.next_sequence, a.epoch};
}

tl::expected<bk::BroadcastEnvelope, ContextError> BroadcastContextClassCView::apply_reserved_publish(
    std::string_view author_did, util::ByteView plaintext, const bk::Nonce12& nonce,
    const std::optional<provenance::DataProvenance>& provenance, std::uint64_t sequence, std::uint64_t timestamp,
    const bk::Signer& sign) {
  auto author = publishing_author(author_did);
  if (!author) return tl::unexpected(author.error());
  const AuthorState& a = **author;
  const bk::BroadcastKey key(a.broadcast_key.bytes(), a.epoch, a.author_did);  // wiped when it goes
  auto envelope = bk::seal_broadcast(key, plaintext, nonce, state_.context_id, sequence, timestamp, provenance, sign);
  if (!envelope) return tl::unexpected(ContextError::crypto("seal_broadcast failed: " + envelope.error().message()));
  return std::move(*envelope);
}

void BroadcastContextClassCView::rollback_reserved_publish(std::string_view author_did, std::uint64_t sequence) {
  auto it = state_.authors.find(author_did);
  if (it == state_.authors.end()) return;
  if (sequence != MAX_SEQUENCE && it->second.next_sequence == sequence + 1) it->second.next_sequence = sequence;
}

tl::expected<bk::BroadcastEnvelope, ContextError> BroadcastContextClassCView::publish(
    std::string_view author_did, util::ByteView plaintext, std::uint64_t timestamp, const bk::Nonce12& nonce,
    const std::optional<provenance::DataProvenance>& provenance, const bk::Signer& sign) {
  auto reserved = reserve_publish(author_did);
  if (!reserved) return tl::unexpected(reserved.error());
  return apply_reserved_publish(author_did, plaintext, nonce, provenance, reserved->first, timestamp, sign);
}

}  // namespace qor::protocol::context::broadcast
