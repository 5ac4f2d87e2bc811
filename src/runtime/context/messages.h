#pragma once
// The two records that travel as the plaintext of context messages, each
// opening with a fixed tag that a receiver checks before acting on the rest:
// a member's signed event-log checkpoint (sent with the message type
// ConsistencyCheckpoint), and a pseudonym announcement telling the members
// which routing id a member receives on (recognised by content alone).
//
// Wire form: a MessagePack map keyed by field name (the sender always writes
// it); readers also take the positional array of exactly the field count.
// Unlike other records, a key that names no field is refused, so a payload
// that merely resembles an announcement stays an ordinary message. Bytes after
// the first value are ignored.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "event_log/checkpoint.h"
#include "protocol/context/context_error.h"
#include "record/record.h"

namespace qor::runtime::context {

using Pseudonym = std::array<std::uint8_t, 32>;

// One zero byte, then the ASCII name: 18 and 26 bytes.
inline constexpr std::string_view CHECKPOINT_TAG{"\0qor:checkpoint:v1", 18};
inline constexpr std::string_view PSEUDONYM_ANNOUNCEMENT_TAG{"\0qor:pseudonym-announce:v1", 26};

// Both messages: every field required; a key that names no field is refused.
struct CheckpointMessage {
  std::string tag{CHECKPOINT_TAG};
  event_log::checkpoint::ConsistencyCheckpoint checkpoint;
  friend bool operator==(const CheckpointMessage&, const CheckpointMessage&) = default;

  static constexpr std::string_view record_name = "CheckpointMessage";
  static constexpr record::Rules rules() { return {.refuse_unknown = true}; }
  static constexpr auto fields() {
    return std::tuple{record::field("tag", &CheckpointMessage::tag),
                      record::field("checkpoint", &CheckpointMessage::checkpoint)};
  }
};

// 32 bytes given as bin, str bytes or an array of integers; written as bin.
struct PseudonymCodec {
  static void write(msgpack::Writer& w, const Pseudonym& v, const record::WriteOptions&) { w.bin(v); }
  static record::Status read(msgpack::Reader& r, Pseudonym& out);
};

struct PseudonymAnnouncement {
  std::string tag{PSEUDONYM_ANNOUNCEMENT_TAG};
  std::string member_did;  // not parsed: compared with the verified sender
  Pseudonym pseudonym{};   // always written as a 32-byte bin
  friend bool operator==(const PseudonymAnnouncement&, const PseudonymAnnouncement&) = default;

  static constexpr std::string_view record_name = "PseudonymAnnouncement";
  static constexpr record::Rules rules() { return {.refuse_unknown = true}; }
  static constexpr auto fields() {
    using A = PseudonymAnnouncement;
    return std::tuple{record::field("tag", &A::tag), record::field("member_did", &A::member_did),
                      record::field("pseudonym", &A::pseudonym, PseudonymCodec{})};
  }
};

// Named form. Failure: crypto error "checkpoint message serialization: ...".
tl::expected<util::Bytes, protocol::context::ContextError> encode_checkpoint_message(const CheckpointMessage& m);
tl::expected<CheckpointMessage, record::Error> decode_checkpoint_message(util::ByteView payload);

util::Bytes encode_pseudonym_announcement(const PseudonymAnnouncement& a);
tl::expected<PseudonymAnnouncement, record::Error> decode_pseudonym_announcement(util::ByteView payload);

// Whether the payload decodes as an announcement carrying exactly the tag.
bool is_pseudonym_announcement_payload(util::ByteView payload);

// A received checkpoint-type payload, checked before it is compared with the
// local log: it decodes, carries the checkpoint tag, and was signed by the
// envelope's verified sender. Refusals are crypto errors:
// "checkpoint message deserialization failed: ...", "checkpoint message
// missing expected tag", "checkpoint sender_did X does not match envelope sender Y".
tl::expected<event_log::checkpoint::ConsistencyCheckpoint, protocol::context::ContextError> open_checkpoint_message(
    util::ByteView payload, std::string_view verified_sender);

// Routing ids no member may announce: all zeros, the context's routing id and
// its broadcast routing id.
bool is_reserved_pseudonym(const Pseudonym& pseudonym, std::string_view context_id);

// Member DID text -> pseudonym, for a context that routes pseudonymously.
using PseudonymTable = std::map<std::string, Pseudonym, std::less<>>;

bool pseudonym_collides_with_other_did(const PseudonymTable& table, std::string_view did, const Pseudonym& pseudonym);

namespace announcement {
struct NotAnnouncement {
  friend bool operator==(const NotAnnouncement&, const NotAnnouncement&) = default;
};
struct Recorded {
  std::string member_did;
  Pseudonym pseudonym{};
  friend bool operator==(const Recorded&, const Recorded&) = default;
};
struct Rejected {
  std::string reason;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};
}  // namespace announcement
using AnnouncementOutcome = std::variant<announcement::NotAnnouncement, announcement::Recorded, announcement::Rejected>;

// A received plaintext put through the announcement test and, when it is one,
// the checks in order: member_did is the verified sender, the pseudonym is not
// reserved, the context routes pseudonymously (`table` is null for a broadcast
// context), no other member holds the pseudonym. A recorded announcement sets
// the member's entry (replacing an earlier one); a rejection leaves the table
// unchanged, is logged at warn level and counted in
// qor_pseudonym_announcements_rejected_total.
AnnouncementOutcome ingest_pseudonym_announcement(util::ByteView payload, std::string_view verified_sender,
                                                  std::string_view context_id, PseudonymTable* table);

}  // namespace qor::runtime::context
