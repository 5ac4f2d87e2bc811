#pragma once
// The best-effort view of a context's broadcast state: admitting and letting
// go of subscribers, lifting an author's block, and numbering and sealing the
// authors' broadcasts. Made on demand over the state the actor owns and
// dropped after the call.
//
// Publishing: in one phase (`publish`) when the node holds the author's key;
// in two when a custody service signs outside the actor (`reserve_publish`
// takes the number, `apply_reserved_publish` seals, `rollback_reserved_publish`
// gives the newest reservation back). The author's signature covers the hash
// of the encrypted content, so it is made during sealing, through `sign`.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "protocol/context/broadcast_context.h"
#include "protocol/context/context_event.h"
#include "protocol/crypto/broadcast.h"
#include "protocol/ucan/token.h"
#include "protocol/ucan/validate.h"

namespace qor::protocol::context::broadcast {

struct SubscriptionResult {
  ContextEvent event;  // MemberJoined with role "subscriber"
  std::map<std::string, std::uint64_t> author_epochs;  // every author's current key epoch
};

struct PublishMetadata {
  std::string_view context_id;
  std::string_view author_did;
  std::uint64_t next_sequence = 0;
  std::uint64_t epoch = 0;
};

namespace bk = crypto::sender_keys::broadcast;

// The replay tracker of a subscription's token check: a read token is shown
// again legitimately (say after an unsubscribe), so nothing is recorded.
class NoReplayTracker final : public crypto::ucan::validate::NonceTracker {
 public:
  tl::expected<void, crypto::ucan::UcanError> check_replay(std::string_view) override { return {}; }
  tl::expected<void, crypto::ucan::UcanError> record(std::string_view, std::uint64_t, std::string_view) override {
    return {};
  }
};

class BroadcastContextClassCView {
 public:
  explicit BroadcastContextClassCView(BroadcastContext& state) : state_(state) {}

  // Refuses a banned DID, a current subscriber and, under Gated admission, a
  // subscriber without a valid token granting messages:read on the context and
  // addressed to the subscriber (its audience is checked against
  // `subscriber_did`, not against the audience the validation context names).
  // Under Open admission a token is recorded (has_ucan) but not checked.
  tl::expected<SubscriptionResult, ContextError> subscribe(const std::string& subscriber_did,
                                                           const crypto::ucan::UcanToken* token,
                                                           std::uint64_t registered_at,
                                                           crypto::ucan::validate::ValidationContext* validation);
  tl::expected<UnsubscribeResult, ContextError> unsubscribe(std::string_view subscriber_did, bool rotate) {
    return state_.unsubscribe(subscriber_did, rotate);
  }
  // Lifts the author's block of the subscriber; no key change. Gives the
  // author's DID with its block list after the change.
  tl::expected<std::pair<std::string, std::set<std::string>>, ContextError> unblock_subscriber(
      std::string_view author_did, std::string_view subscriber_did);

  // (sequence, epoch), and the author's next sequence moves on.
  tl::expected<std::pair<std::uint64_t, std::uint64_t>, ContextError> reserve_publish(std::string_view author_did);
  tl::expected<PublishMetadata, ContextError> publish_metadata(std::string_view author_did) const;
  // Seals with the reserved sequence under the author's current key and epoch.
  tl::expected<bk::BroadcastEnvelope, ContextError> apply_reserved_publish(
      std::string_view author_did, util::ByteView plaintext, const bk::Nonce12& nonce,
      const std::optional<provenance::DataProvenance>& provenance, std::uint64_t sequence, std::uint64_t timestamp,
      const bk::Signer& sign);
  // Gives `sequence` back only when it is the newest reservation.
  void rollback_reserved_publish(std::string_view author_did, std::uint64_t sequence);
  // Takes the next sequence and seals; a sealing failure keeps the number used.
  tl::expected<bk::BroadcastEnvelope, ContextError> publish(std::string_view author_did, util::ByteView plaintext,
                                                            std::uint64_t timestamp, const bk::Nonce12& nonce,
                                                            const std::optional<provenance::DataProvenance>& provenance,
                                                            const bk::Signer& sign);

 private:
  tl::expected<AuthorState*, ContextError> publishing_author(std::string_view author_did) const;

  BroadcastContext& state_;
};

}  // namespace qor::protocol::context::broadcast
