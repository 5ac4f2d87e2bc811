#include "runtime/context/messages.h"

#include <gtest/gtest.h>

#include "common/metrics.h"
#include "msgpack/writer.h"
#include "protocol/context/context_id.h"

namespace qor::runtime::context {
namespace {

const std::string CTX(64, 'e');

Pseudonym pseud(std::uint8_t b) {
  Pseudonym p{};
  p.fill(b);
  return p;
}

event_log::checkpoint::ConsistencyCheckpoint checkpoint(std::optional<std::uint64_t> epoch = 4) {
  event_log::checkpoint::ConsistencyCheckpoint c;
  c.context_id = CTX;
  c.sender_did = "did:dht:alice";
  c.event_count = 51;
  c.merkle_root.fill(0x90);
  c.epoch = epoch;
  c.timestamp = 1'700'000'000;
  c.signature = util::Bytes(64, 7);
  return c;
}

// An announcement map with the given pseudonym writer and optional extra entry.
util::Bytes announcement(std::string_view tag, std::string_view did, std::function<void(msgpack::Writer&)> pseudonym,
                         bool extra = false) {
  msgpack::Writer w;
  w.map_header(extra ? 4 : 3);
  w.str("pseudonym");
  pseudonym(w);
  w.str("member_did");
  w.str(did);
  w.str("tag");
  w.str(tag);
  if (extra) {
    w.str("extra");
    w.uint(1);
  }
  return w.take();
}
auto bin32 = [](msgpack::Writer& w) { w.bin(pseud(5)); };

TEST(CheckpointMessage, WireFormAndRoundTrip) {
  CheckpointMessage m{std::string(CHECKPOINT_TAG), checkpoint()};
  auto bytes = encode_checkpoint_message(m).value();
  ASSERT_GT(bytes.size(), 40u);
  EXPECT_EQ(bytes[0], 0x82);
  EXPECT_EQ(util::Bytes(bytes.begin() + 1, bytes.begin() + 5), (util::Bytes{0xa3, 't', 'a', 'g'}));
  EXPECT_EQ(bytes[5], 0xb2);
  EXPECT_EQ(bytes[6], 0x00);
  EXPECT_EQ(decode_checkpoint_message(bytes).value(), m);
  auto trailing = bytes;
  trailing.push_back(0xc0);
  EXPECT_EQ(open_checkpoint_message(trailing, "did:dht:alice").value(), m.checkpoint);
  CheckpointMessage no_epoch{std::string(CHECKPOINT_TAG), checkpoint(std::nullopt)};
  EXPECT_EQ(open_checkpoint_message(encode_checkpoint_message(no_epoch).value(), "did:dht:alice").value(),
            no_epoch.checkpoint);
}

TEST(CheckpointMessage, Refusals) {
  auto enc = [](std::string tag) { return encode_checkpoint_message({std::move(tag), checkpoint()}).value(); };
  EXPECT_EQ(open_checkpoint_message(enc(std::string(PSEUDONYM_ANNOUNCEMENT_TAG)), "did:dht:alice").error().to_string(),
            "crypto operation failed: checkpoint message missing expected tag");
  EXPECT_EQ(open_checkpoint_message(enc(std::string(CHECKPOINT_TAG)), "did:dht:Alice").error().to_string(),
            "crypto operation failed: checkpoint sender_did did:dht:alice does not match envelope sender did:dht:Alice");
  msgpack::Writer w;
  w.map_header(2);
  w.str("tag");
  w.str(CHECKPOINT_TAG);
  w.str("extra");
  w.uint(1);
  EXPECT_EQ(open_checkpoint_message(w.take(), "x").error().to_string(),
            "crypto operation failed: checkpoint message deserialization failed: unknown field `extra`, expected "
            "`tag` or `checkpoint`");
  msgpack::Writer only_tag;
  only_tag.map_header(1);
  only_tag.str("tag");
  only_tag.str(CHECKPOINT_TAG);
  EXPECT_EQ(decode_checkpoint_message(only_tag.take()).error().message, "missing field `checkpoint`");
  msgpack::Writer idx;
  idx.map_header(1);
  idx.uint(2);
  idx.uint(0);
  EXPECT_EQ(decode_checkpoint_message(idx.take()).error().message,
            "invalid value: integer `2`, expected field index 0 <= i < 2");
}

TEST(PseudonymAnnouncement, WireFormAndRecognition) {
  PseudonymAnnouncement a{std::string(PSEUDONYM_ANNOUNCEMENT_TAG), "did:dht:bob", pseud(9)};
  auto bytes = encode_pseudonym_announcement(a);
  EXPECT_EQ(bytes[0], 0x83);
  EXPECT_EQ(bytes[5], 0xba);
  const util::Bytes tail(bytes.end() - 34, bytes.end() - 32);
  EXPECT_EQ(tail, (util::Bytes{0xc4, 0x20}));
  EXPECT_EQ(decode_pseudonym_announcement(bytes).value(), a);
  EXPECT_TRUE(is_pseudonym_announcement_payload(bytes));
  bytes.push_back(0x01);
  EXPECT_TRUE(is_pseudonym_announcement_payload(bytes));

  const std::string tag(PSEUDONYM_ANNOUNCEMENT_TAG);
  struct Case { util::Bytes payload; bool is_announcement; };
  const Case cases[] = {
      {announcement(tag, "d", bin32), true},
      {announcement(tag, "d", [](auto& w) { w.array_header(32); for (int i = 0; i < 32; ++i) w.uint(255); }), true},
      {announcement(tag, "d", [](auto& w) { w.str(std::string(32, 'p')); }), true},
      {announcement(tag, "d", bin32, /*extra=*/true), false},
      {announcement(tag, "d", [](auto& w) { w.bin(util::Bytes(31, 1)); }), false},
      {announcement(tag, "d", [](auto& w) { w.bin(util::Bytes(33, 1)); }), false},
      {announcement(tag.substr(1), "d", bin32), false},
      {announcement(std::string("\0qor:pseudonym-announce:v2", 26), "d", bin32), false},
      {[] { auto v = util::as_bytes("hello"); return util::Bytes(v.begin(), v.end()); }(), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(is_pseudonym_announcement_payload(cases[i].payload), cases[i].is_announcement) << i;
  }
  EXPECT_EQ(decode_pseudonym_announcement(announcement(tag, "d", [](auto& w) { w.bin(util::Bytes(31, 1)); }))
                .error()
                .message,
            "invalid length 31, expected a byte array of length 32");
}

TEST(PseudonymAnnouncement, IngestionChecksInOrder) {
  metrics::MemoryRecorder* rec = nullptr;
  auto recorder = std::make_shared<metrics::MemoryRecorder>();
  rec = recorder.get();
  metrics::set_recorder(recorder);
  const std::string tag(PSEUDONYM_ANNOUNCEMENT_TAG);
  auto payload = [&](std::string did, Pseudonym p) {
    return encode_pseudonym_announcement({tag, std::move(did), p});
  };
  PseudonymTable table{{"did:dht:carol", pseud(2)}};
  using namespace announcement;
  auto reason = [](const AnnouncementOutcome& o) { return std::get<Rejected>(o).reason; };

  EXPECT_EQ(ingest_pseudonym_announcement(util::as_bytes("plain text"), "did:dht:bob", CTX, &table),
            AnnouncementOutcome(NotAnnouncement{}));
  EXPECT_EQ(reason(ingest_pseudonym_announcement(payload("did:dht:Bob", pseud(3)), "did:dht:bob", CTX, &table)),
            "pseudonym announcement member_did does not match sender");
  for (const Pseudonym& reserved :
       {pseud(0), protocol::context::context_routing_id(CTX), protocol::context::broadcast_routing_id(CTX)}) {
    EXPECT_EQ(reason(ingest_pseudonym_announcement(payload("did:dht:bob", reserved), "did:dht:bob", CTX, &table)),
              "pseudonym announcement uses a reserved routing ID");
  }
  EXPECT_EQ(reason(ingest_pseudonym_announcement(payload("did:dht:bob", pseud(3)), "did:dht:bob", CTX, nullptr)),
            "pseudonym announcement received on broadcast context");
  EXPECT_EQ(reason(ingest_pseudonym_announcement(payload("did:dht:bob", pseud(2)), "did:dht:bob", CTX, &table)),
            "pseudonym announcement collides with another member's routing ID");
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(rec->counter_value("qor_pseudonym_announcements_rejected_total"), 6u);

  EXPECT_EQ(ingest_pseudonym_announcement(payload("did:dht:bob", pseud(3)), "did:dht:bob", CTX, &table),
            AnnouncementOutcome(Recorded{"did:dht:bob", pseud(3)}));
  EXPECT_TRUE(std::holds_alternative<Recorded>(
      ingest_pseudonym_announcement(payload("did:dht:bob", pseud(4)), "did:dht:bob", CTX, &table)));
  EXPECT_EQ(table.at("did:dht:bob"), pseud(4));
  EXPECT_EQ(table.at("did:dht:carol"), pseud(2));
  metrics::set_recorder(nullptr);
}

}  // namespace
}  // namespace qor::runtime::context
