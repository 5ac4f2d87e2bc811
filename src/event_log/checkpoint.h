#pragma once
// Signed statements that a context's log held a given number of events under
// a given root. Members exchange them; equal counts with different roots
// expose a relay serving different histories.
#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "event_log/tree.h"

namespace qor::event_log::checkpoint {

struct ConsistencyCheckpoint {
  std::string context_id;
  std::string sender_did;
  std::uint64_t event_count = 0;
  Hash merkle_root{};
  std::optional<std::uint64_t> epoch;
  std::uint64_t timestamp = 0;
  util::Bytes signature;
  bool operator==(const ConsistencyCheckpoint&) const = default;

  static constexpr std::string_view record_name = "ConsistencyCheckpoint";
  // Checkpoints come from other members; a key we do not know means a writer
  // we do not understand, so it is refused rather than skipped.
  static constexpr record::Rules rules() { return {.refuse_unknown = true}; }
  static constexpr auto fields() {
    using C = ConsistencyCheckpoint;
    return std::tuple{record::field("context_id", &C::context_id),
                      record::field("sender_did", &C::sender_did),
                      record::field("event_count", &C::event_count),
                      record::field("merkle_root", &C::merkle_root),
                      record::field("epoch", &C::epoch),
                      record::field("timestamp", &C::timestamp),
                      record::field("signature", &C::signature, BinBytesCodec{})};
  }
};

// MessagePack, named or positional; the root is an array of 32 integers unless
// the writer asks for byte strings, the signature always a byte string.
tl::expected<util::Bytes, std::string> encode_checkpoint(const ConsistencyCheckpoint& cp,
                                                         const record::WriteOptions& options = {});
// Either form; unlike other records, a map key outside the seven names is
// refused, and only `epoch` may be left out.
tl::expected<ConsistencyCheckpoint, std::string> decode_checkpoint(util::ByteView bytes);

inline constexpr std::string_view CHECKPOINT_DOMAIN_TAG = "QOR-CHECKPOINT-V1:";
inline constexpr std::string_view EQUIVOCATION_ALERT =
    "relay equivocation detected \xE2\x80\x94 divergent Merkle roots at same event count (\xC2\xA7" "9.9.3)";

// The 32 bytes that are signed (not hashed again by the signer's caller).
Hash compute_checkpoint_canonical_hash(std::string_view context_id, std::string_view sender_did,
                                       std::uint64_t event_count, const Hash& merkle_root,
                                       std::optional<std::uint64_t> epoch, std::uint64_t timestamp);
Hash canonical_hash(const ConsistencyCheckpoint& cp);

// Strict Ed25519 over the canonical hash. Judges nothing but the signature:
// the caller picks the key from the sender DID and judges the content.
tl::expected<void, std::string> verify_checkpoint_signature(const ConsistencyCheckpoint& cp,
                                                            util::ByteView public_key);

// Whole seconds since the Unix epoch; fails only when the clock reads earlier.
tl::expected<std::uint64_t, std::string> current_timestamp();

// Generation in two halves, so that a caller whose signer is asynchronous
// reads the log first and signs afterwards without holding it.
struct PendingCheckpoint {
  ConsistencyCheckpoint checkpoint;  // signature still empty
  Hash message;                      // what the signer must sign
};
PendingCheckpoint prepare_checkpoint(const EventLog& log, std::string sender_did, std::uint64_t epoch,
                                     std::uint64_t timestamp);
tl::expected<ConsistencyCheckpoint, EventLogError> finish_checkpoint(
    PendingCheckpoint pending, tl::expected<util::Bytes, std::string> signature);

tl::expected<ConsistencyCheckpoint, EventLogError> generate_checkpoint_at(const EventLog& log,
                                                                          std::string sender_did,
                                                                          std::uint64_t epoch,
                                                                          std::uint64_t timestamp,
                                                                          EventLogSigner& signer);

// How a received checkpoint relates to another (our own, or one received earlier).
struct Comparison {
  enum class Kind { Consistent, Equivocation, LocalAhead, RemoteAhead };
  Kind kind;
  std::uint64_t events_ahead = 0;  // for LocalAhead / RemoteAhead
};
// Roots of equal counts are compared in constant time.
Comparison compare_checkpoints(const ConsistencyCheckpoint& local, const ConsistencyCheckpoint& remote);

}  // namespace qor::event_log::checkpoint
