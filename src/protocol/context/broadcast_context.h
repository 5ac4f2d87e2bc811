#pragma once
// The live broadcast state of a context: who may read (subscribers, admission
// rule, ban list) and what authors need to publish (per author a random
// 32-byte content key, its epoch, the next publish sequence and a block list).
//
// Every way of taking a reader out (unsubscribing with rotation, an author's
// block, a governance ban) gives the affected authors a fresh key with the next
// epoch, so that later broadcasts cannot be read with a key the removed reader
// holds. Readers get an author's current key through a key request that they
// sign, sealed to the X25519 key the signed request names. Owned by the
// context's actor; one call at a time.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "did/did.h"
#include "did/did_codec.h"
#include "protocol/codec/field_codecs.h"
#include "protocol/context/broadcast_records.h"
#include "protocol/context/context_error.h"
#include "protocol/crypto/broadcast.h"
#include "protocol/params/context_mode.h"
#include "protocol/ucan/validate.h"

namespace qor::protocol::context::broadcast {

struct AuthorState {
  std::string author_did;
  BroadcastKeyBytes broadcast_key;  // wiped when released or replaced
  std::uint64_t epoch = 0;          // 0 for the first key
  std::uint64_t next_sequence = 1;  // broadcasts are numbered from 1
  std::set<std::string> block_list;
};

// The author's state after one of its keys was replaced because of a block
// (or an unsubscribe with rotation).
struct BlockResult {
  std::string author_did;
  std::set<std::string> block_list;
  BroadcastKeyBytes new_key;
  std::uint64_t new_epoch = 0;
};

struct UnsubscribeResult {
  std::string subscriber_did;
  std::vector<BlockResult> rotations;  // empty without rotation
};

struct AuthorBlockResult {
  std::string author_did;
  std::uint64_t epoch = 0;  // the removed author's key epoch
};

struct AuthorKeyRotation {
  std::string author_did;
  std::uint64_t new_epoch = 0;
  crypto::sender_keys::broadcast::BroadcastKey new_key;
};

struct GovernanceBanResult {
  std::string banned_did;
  std::vector<AuthorKeyRotation> rotated_authors;
};

struct KeyGranted {
  util::Bytes enc;
  util::Bytes ct;
  std::uint64_t epoch = 0;
};
struct KeyDenied {
  std::string reason;
};
using KeyRequestDecision = std::variant<KeyGranted, KeyDenied>;

inline constexpr std::string_view KEY_REQUEST_DENIED = "key request denied";

// How far a key request's timestamp may lie from the answering node's clock.
inline constexpr std::uint64_t KEY_REQUEST_MAX_SKEW_SECS = 300;

// A reader's request for an author's current key. The requester signs it with
// its own key (active or agent), so naming another reader's DID gets nothing:
// the key goes only to the wrapping key that the named DID itself asked for.
struct BroadcastKeyRequest {
  std::string context_id;
  std::string author_did;
  std::string requester_did;
  std::array<std::uint8_t, 32> wrapping_public_key{};  // X25519
  std::uint64_t timestamp = 0;                          // Unix seconds
  did::SigningKeyId signing_key_id = did::SigningKeyId::Active;
  std::array<std::uint8_t, 64> signature{};             // Ed25519 over signing_bytes()

  bool operator==(const BroadcastKeyRequest&) const = default;
  // "qor broadcast key request v1", a zero byte, then the MessagePack array
  // [context_id, author_did, requester_did, wrapping_public_key (bin),
  //  timestamp, signing key id ("#active" or "#agent")].
  util::Bytes signing_bytes() const;

  static constexpr std::string_view record_name = "BroadcastKeyRequest";
  static constexpr auto fields() {
    using R = BroadcastKeyRequest;
    namespace fc = field_codecs;
    return std::tuple{record::field("context_id", &R::context_id), record::field("author_did", &R::author_did),
                      record::field("requester_did", &R::requester_did),
                      record::field("wrapping_public_key", &R::wrapping_public_key, fc::pubkey_32_codec{}),
                      record::field("timestamp", &R::timestamp),
                      record::field("signing_key_id", &R::signing_key_id, record::DEFAULT),
                      record::field("signature", &R::signature, fc::signature_64_codec{})};
  }
};

class BroadcastContext {
 public:
  // Refuses any mode but Broadcast (BroadcastMemoryScope).
  static tl::expected<BroadcastContext, ContextError> create(std::string context_id, params::ContextMode mode,
                                                             BroadcastAdmission admission);
  // The state exactly as the snapshot holds it; nothing checked or rotated.
  static BroadcastContext from_snapshot(BroadcastContextSnapshot snapshot);
  BroadcastContextSnapshot to_snapshot() const;

  // A new author with a fresh random key, epoch 0, next sequence 1; refuses a
  // DID already an author ("author already registered: {did}").
  tl::expected<const AuthorState*, ContextError> add_author(const std::string& author_did);
  const AuthorState* get_author(std::string_view author_did) const;
  // Removes the author (its key is wiped); "author not found: {did}" if none.
  tl::expected<AuthorBlockResult, ContextError> block_author(std::string_view author_did);

  bool is_subscriber(std::string_view did) const;
  bool is_banned(std::string_view did) const;

  // Removes the subscriber; with `rotate`, every author gets a new key.
  tl::expected<UnsubscribeResult, ContextError> unsubscribe(std::string_view subscriber_did, bool rotate);
  // Puts the subscriber on the author's block list and rotates the author's
  // key (the block stays even when the rotation fails).
  tl::expected<BlockResult, ContextError> block_subscriber(std::string_view author_did, std::string_view subscriber_did);
  // Bans the DID, drops its subscription, and rotates every author's key
  // (adding the DID to every block list when it was a subscriber).
  tl::expected<GovernanceBanResult, ContextError> governance_ban_subscriber(std::string_view subscriber_did);
  // Lifts the ban and every block of the DID; no key changes, no resubscription.
  void governance_unban_subscriber(std::string_view did);
  // Rotates every author's key once, or nothing when any epoch is at its maximum.
  tl::expected<void, ContextError> rotate_all_author_keys();

  // Answers a reader's signed request for an author's current key, sealed to
  // the wrapping key the request names. The request must be for this context,
  // within KEY_REQUEST_MAX_SKEW_SECS of `now` (Unix seconds), and carry a
  // signature that verifies (strict Ed25519) under the key `keys` resolves for
  // the requester's DID and the named key id. Never fails: a refusal is a
  // KeyDenied.
  KeyRequestDecision handle_key_request(const BroadcastKeyRequest& request,
                                        const crypto::ucan::validate::DidResolver& keys, std::uint64_t now) const;

  // Re-applies a context's read exclusions on restore: each excluded DID loses
  // its subscription and goes on every author's block list. No key rotation.
  // Tells whether anything changed.
  bool apply_read_exclusions(const std::set<std::string>& excluded);

  std::string context_id;
  BroadcastAdmission admission = BroadcastAdmission::Open;
  std::map<std::string, SubscriberRecord, std::less<>> subscribers;
  std::map<std::string, AuthorState, std::less<>> authors;
  std::set<std::string, std::less<>> banned_subscribers;
};

// Replaces the author's key with a fresh one and advances its epoch; refuses
// an epoch at its maximum ("broadcast key epoch overflow").
tl::expected<void, ContextError> rotate_author_key(AuthorState& author);

}  // namespace qor::protocol::context::broadcast
