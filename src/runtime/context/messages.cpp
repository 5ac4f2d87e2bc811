#include "runtime/context/messages.h"

#include <algorithm>

#include "common/log.h"
#include "common/metrics.h"
#include "msgpack/writer.h"
#include "protocol/codec/field_codecs.h"
#include "protocol/context/context_id.h"
#include "record/record.h"

namespace qor::runtime::context {
namespace {

using protocol::context::ContextError;
using record::Status;

constexpr std::string_view MESSAGING_LOG_TARGET = "qor_runtime::context::messaging_helpers";
constexpr std::string_view PSEUDONYM_LENGTH_EXPECTING = "a byte array of length 32";


bool tag_is(std::string_view tag, std::string_view expected) {
  return tag.size() == expected.size() && std::equal(tag.begin(), tag.end(), expected.begin());
}

announcement::Rejected reject(std::string_view reason, std::string_view log_text, std::string_view sender) {
  log::warn(MESSAGING_LOG_TARGET, log_text, {{"member_did", sender}});
  metrics::increment_counter("qor_pseudonym_announcements_rejected_total");
  return announcement::Rejected{std::string(reason)};
}

}  // namespace

Status PseudonymCodec::read(msgpack::Reader& r, Pseudonym& out) {
  util::Bytes b;
  if (auto s = protocol::field_codecs::read_flexible_bytes(r, b, protocol::field_codecs::ANY_BYTES,
                                                           PSEUDONYM_LENGTH_EXPECTING);
      !s) {
    return s;
  }
  if (b.size() != out.size()) return record::fail(record::invalid_length(b.size(), PSEUDONYM_LENGTH_EXPECTING));
  std::copy(b.begin(), b.end(), out.begin());
  return {};
}

tl::expected<util::Bytes, ContextError> encode_checkpoint_message(const CheckpointMessage& m) {
  auto bytes = record::to_msgpack(m);
  if (!bytes) return tl::unexpected(ContextError::crypto("checkpoint message serialization: " + bytes.error().message));
  return std::move(*bytes);
}

tl::expected<CheckpointMessage, record::Error> decode_checkpoint_message(util::ByteView payload) {
  return record::from_msgpack<CheckpointMessage>(payload);
}

util::Bytes encode_pseudonym_announcement(const PseudonymAnnouncement& a) {
  msgpack::Writer w;
  w.map_header(3);
  w.str("tag");
  w.str(a.tag);
  w.str("member_did");
  w.str(a.member_did);
  w.str("pseudonym");
  w.bin(a.pseudonym);
  return w.take();
}

tl::expected<PseudonymAnnouncement, record::Error> decode_pseudonym_announcement(util::ByteView payload) {
  return record::from_msgpack<PseudonymAnnouncement>(payload);
}

bool is_pseudonym_announcement_payload(util::ByteView payload) {
  auto a = decode_pseudonym_announcement(payload);
  return a && tag_is(a->tag, PSEUDONYM_ANNOUNCEMENT_TAG);
}

tl::expected<event_log::checkpoint::ConsistencyCheckpoint, ContextError> open_checkpoint_message(
    util::ByteView payload, std::string_view verified_sender) {
  auto m = decode_checkpoint_message(payload);
  if (!m) return tl::unexpected(ContextError::crypto("checkpoint message deserialization failed: " + m.error().message));
  if (!tag_is(m->tag, CHECKPOINT_TAG)) {
    return tl::unexpected(ContextError::crypto("checkpoint message missing expected tag"));
  }
  if (m->checkpoint.sender_did != verified_sender) {
    return tl::unexpected(ContextError::crypto("checkpoint sender_did " + m->checkpoint.sender_did +
                                               " does not match envelope sender " + std::string(verified_sender)));
  }
  return std::move(m->checkpoint);
}

bool is_reserved_pseudonym(const Pseudonym& pseudonym, std::string_view context_id) {
  if (std::all_of(pseudonym.begin(), pseudonym.end(), [](std::uint8_t b) { return b == 0; })) return true;
  return pseudonym == protocol::context::context_routing_id(context_id) ||
         pseudonym == protocol::context::broadcast_routing_id(context_id);
}

bool pseudonym_collides_with_other_did(const PseudonymTable& table, std::string_view did, const Pseudonym& pseudonym) {
  return std::any_of(table.begin(), table.end(),
                     [&](const auto& entry) { return entry.first != did && entry.second == pseudonym; });
}

AnnouncementOutcome ingest_pseudonym_announcement(util::ByteView payload, std::string_view verified_sender,
                                                  std::string_view context_id, PseudonymTable* table) {
  auto a = decode_pseudonym_announcement(payload);
  if (!a || !tag_is(a->tag, PSEUDONYM_ANNOUNCEMENT_TAG)) return announcement::NotAnnouncement{};
  if (a->member_did != verified_sender) {
    return reject("pseudonym announcement member_did does not match sender",
                  "pseudonym announcement sender mismatch — rejecting forged announcement", verified_sender);
  }
  if (is_reserved_pseudonym(a->pseudonym, context_id)) {
    return reject("pseudonym announcement uses a reserved routing ID",
                  "pseudonym announcement uses a reserved routing ID — rejecting", verified_sender);
  }
  if (table == nullptr) {
    return reject("pseudonym announcement received on broadcast context",
                  "pseudonym announcement received on broadcast context — rejecting", verified_sender);
  }
  if (pseudonym_collides_with_other_did(*table, a->member_did, a->pseudonym)) {
    return reject("pseudonym announcement collides with another member's routing ID",
                  "pseudonym announcement collides with another member's routing ID — rejecting", verified_sender);
  }
  table->insert_or_assign(a->member_did, a->pseudonym);
  return announcement::Recorded{std::move(a->member_did), a->pseudonym};
}

}  // namespace qor::runtime::context
