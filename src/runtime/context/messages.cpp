#include "runtime/context/messages.h"

#include <algorithm>

#include "common/log.h"
#include "common/metrics.h"
#include "msgpack/describe.h"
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

// Reads a record whose every field is required and whose map form refuses
// keys that name no field. `read_field(i)` reads field i at the cursor.
template <std::size_t N, class ReadField>
Status read_strict(msgpack::Reader& r, std::string_view record_name, const std::array<std::string_view, N>& names,
                   std::string_view unknown_expecting, ReadField&& read_field) {
  auto fam = r.peek_family();
  if (!fam) return record::fail(fam.error());
  if (*fam == msgpack::Family::Map) {
    auto n = r.enter_map();
    if (!n) return record::fail(n.error());
    std::array<bool, N> seen{};
    for (std::uint32_t e = 0; e < *n; ++e) {
      auto id = record::read_identifier(r, "field identifier", false);
      if (!id) return record::fail(id.error());
      std::size_t i = N;
      if (id->index) {
        if (*id->index >= N) {
          return record::fail(record::invalid_value(msgpack::describe_unsigned(*id->index),
                                                    "field index 0 <= i < " + std::to_string(N)));
        }
        i = static_cast<std::size_t>(*id->index);
      } else {
        for (std::size_t k = 0; k < N; ++k) {
          if (names[k] == id->name) i = k;
        }
        if (i == N) {
          return record::fail(record::Error(record::ErrorKind::UnknownField, "unknown field `" + std::string(id->name) +
                                                                                "`, expected " +
                                                                                std::string(unknown_expecting)));
        }
      }
      if (seen[i]) return record::fail(record::duplicate_field(names[i]));
      seen[i] = true;
      if (auto s = read_field(i); !s) return s;
    }
    r.leave();
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i]) return record::fail(record::missing_field(names[i]));
    }
    return {};
  }
  if (*fam == msgpack::Family::Array || *fam == msgpack::Family::Bin) {
    auto n = r.enter_array();
    if (!n) return record::fail(n.error());
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= *n) return record::fail(record::invalid_length(*n, record::struct_len_expecting(record_name, N)));
      if (auto s = read_field(i); !s) return s;
    }
    if (*n > N) return record::fail(record::length_mismatch(N));
    r.leave();
    return {};
  }
  return record::fail(record::type_error_here(r, record::struct_expecting(record_name)));
}

Status read_pseudonym(msgpack::Reader& r, Pseudonym& out) {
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

bool tag_is(std::string_view tag, std::string_view expected) {
  return tag.size() == expected.size() && std::equal(tag.begin(), tag.end(), expected.begin());
}

announcement::Rejected reject(std::string_view reason, std::string_view log_text, std::string_view sender) {
  log::warn(MESSAGING_LOG_TARGET, log_text, {{"member_did", sender}});
  metrics::increment_counter("qor_pseudonym_announcements_rejected_total");
  return announcement::Rejected{std::string(reason)};
}

}  // namespace

tl::expected<util::Bytes, ContextError> encode_checkpoint_message(const CheckpointMessage& m) {
  msgpack::Writer w;
  w.map_header(2);
  w.str("tag");
  w.str(m.tag);
  w.str("checkpoint");
  record::write_msgpack(w, m.checkpoint);
  if (!w.ok()) return tl::unexpected(ContextError::crypto("checkpoint message serialization: " + w.error()->message));
  return w.take();
}

tl::expected<CheckpointMessage, record::Error> decode_checkpoint_message(util::ByteView payload) {
  static constexpr std::array<std::string_view, 2> NAMES{"tag", "checkpoint"};
  msgpack::Reader r(payload, msgpack::Reader::DEFAULT_DEPTH);
  CheckpointMessage m;
  auto s = read_strict(r, "CheckpointMessage", NAMES, "`tag` or `checkpoint`", [&](std::size_t i) -> Status {
    if (i == 0) return record::read_msgpack(r, m.tag);
    return record::read_msgpack(r, m.checkpoint);
  });
  if (!s) return tl::unexpected(s.error());
  return m;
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
  static constexpr std::array<std::string_view, 3> NAMES{"tag", "member_did", "pseudonym"};
  msgpack::Reader r(payload, msgpack::Reader::DEFAULT_DEPTH);
  PseudonymAnnouncement a;
  auto s = read_strict(r, "PseudonymAnnouncement", NAMES, "one of `tag`, `member_did`, `pseudonym`",
                       [&](std::size_t i) -> Status {
                         if (i == 0) return record::read_msgpack(r, a.tag);
                         if (i == 1) return record::read_msgpack(r, a.member_did);
                         return read_pseudonym(r, a.pseudonym);
                       });
  if (!s) return tl::unexpected(s.error());
  return a;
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
