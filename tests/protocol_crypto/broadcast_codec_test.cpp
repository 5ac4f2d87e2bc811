#include "protocol/crypto/broadcast.h"

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "bytes/hex.h"

namespace {

using qor::protocol::crypto::sender_keys::broadcast::BroadcastEnvelope;
using record::Form;

BroadcastEnvelope envelope(bool with_provenance) {
  BroadcastEnvelope e;
  e.context_id = "ctx";
  e.author_did = "did:dht:author";
  e.sequence = UINT64_MAX;
  e.timestamp = 1'700'000'000'000;
  e.key_epoch = 3;
  if (with_provenance) {
    qor::protocol::provenance::DataProvenance p;
    p.source_context = "origin";
    p.payment_amount = 5;
    e.provenance = p;
  }
  e.signature.fill(0x42);
  e.nonce.fill(0xF0);
  e.encrypted_content = util::Bytes(300, 0x5A);
  return e;
}

// The named map of an envelope with entries replaced, dropped or added.
util::Bytes edited(std::map<std::string, std::function<void(msgpack::Writer&)>> replace,
                   std::vector<std::string> drop = {},
                   std::vector<std::pair<std::function<void(msgpack::Writer&)>, std::function<void(msgpack::Writer&)>>>
                       extra = {}) {
  auto positional = record::to_msgpack(envelope(false), {Form::Positional}).value();
  msgpack::Reader r(positional);
  (void)r.enter_array();
  static const char* NAMES[] = {"version", "context_id", "author_did", "sequence", "timestamp",
                                "key_epoch", "provenance", "signature", "nonce", "encrypted_content"};
  msgpack::Writer body;
  std::size_t n = 0;
  for (auto* name : NAMES) {
    auto v = r.read_value().value();
    if (std::find(drop.begin(), drop.end(), name) != drop.end()) continue;
    body.str(name);
    if (auto it = replace.find(name); it != replace.end()) {
      it->second(body);
    } else {
      msgpack::write_value(body, v);
    }
    ++n;
  }
  for (auto& [k, v] : extra) {
    k(body);
    v(body);
    ++n;
  }
  msgpack::Writer w;
  w.map_header(n);
  w.raw(body.bytes());
  return w.take();
}

// The positional form cut down (or padded with nil) to n elements.
util::Bytes first_elements(std::uint32_t n) {
  auto positional = record::to_msgpack(envelope(false), {Form::Positional}).value();
  msgpack::Reader r(positional);
  auto total = r.enter_array().value();
  msgpack::Writer w;
  w.array_header(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i < total) {
      msgpack::write_value(w, r.read_value().value());
    } else {
      w.nil();
    }
  }
  return w.take();
}

auto uint_of = [](std::uint64_t v) { return [v](msgpack::Writer& w) { w.uint(v); }; };
auto bin_of = [](std::size_t n) { return [n](msgpack::Writer& w) { w.bin(util::Bytes(n, 1)); }; };

TEST(BroadcastEnvelopeCodec, RoundTripsBothFormsAndTheWireStart) {
  for (bool prov : {false, true}) {
    for (auto form : {Form::Named, Form::Positional}) {
      auto bytes = record::to_msgpack(envelope(prov), {form}).value();
      auto back = record::from_msgpack<BroadcastEnvelope>(bytes);
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(*back, envelope(prov));
    }
  }
  auto named = record::to_msgpack(envelope(false)).value();
  EXPECT_EQ(util::hex_encode(util::ByteView(named).subspan(0, 12)), "8aa776657273696f6ecd0100");
}

TEST(BroadcastEnvelopeCodec, ReadingRules) {
  auto e = envelope(false);
  struct Case {
    std::string label;
    util::Bytes bytes;
    std::string error;  // empty: reads as the envelope
  };
  auto nil = [](msgpack::Writer& w) { w.nil(); };
  const Case cases[] = {
      {"provenance key missing", edited({}, {"provenance"}), ""},
      {"provenance nil", edited({{"provenance", nil}}), ""},
      {"nonce as 12-byte bin", edited({{"nonce", [](msgpack::Writer& w) { w.bin(util::Bytes(12, 0xF0)); }}}), ""},
      {"unknown entries skipped",
       edited({}, {}, {{[](msgpack::Writer& w) { w.str("extra"); }, uint_of(1)}, {uint_of(10), uint_of(2)}}), ""},
      {"no signature", edited({}, {"signature"}), "missing field `signature`"},
      {"no nonce nor content", edited({}, {"nonce", "encrypted_content"}), "missing field `nonce`"},
      {"version twice", edited({}, {}, {{[](msgpack::Writer& w) { w.str("version"); }, uint_of(256)}}),
       "duplicate field `version`"},
      {"version 65536", edited({{"version", uint_of(65536)}}), "invalid value: integer `65536`, expected u16"},
      {"version -1", edited({{"version", [](msgpack::Writer& w) { w.sint(-1); }}}),
       "invalid value: integer `-1`, expected u16"},
      {"nonce of 11", edited({{"nonce", bin_of(11)}}), "expected 12-byte nonce, got 11 bytes"},
      {"nonce of 13", edited({{"nonce", bin_of(13)}}), "expected 12-byte nonce, got 13 bytes"},
      {"nonce holding 256",
       edited({{"nonce", [](msgpack::Writer& w) {
                  w.array_header(12);
                  for (int i = 0; i < 12; ++i) w.uint(i == 0 ? 256 : 1);
                }}}),
       "invalid value: integer `256`, expected u8"},
      {"signature of 63", edited({{"signature", bin_of(63)}}), "expected 64-byte signature, got 63 bytes"},
      {"content over the limit", edited({{"encrypted_content", bin_of(524'289)}}),
       "binary field exceeds 524288 byte limit (got 524289 bytes)"},
      {"nine elements", first_elements(9),
       "invalid length 9, expected struct BroadcastEnvelope with 10 elements"},
      {"eleven elements", first_elements(11), "array had incorrect length, expected 10"},
      {"a string", util::Bytes{0xA1, 'x'}, "invalid type: string \"x\", expected struct BroadcastEnvelope"},
  };
  for (const auto& c : cases) {
    auto r = record::from_msgpack<BroadcastEnvelope>(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.label << ": " << r.error().message;
      EXPECT_EQ(*r, e) << c.label;
    } else {
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(r.error().message, c.error) << c.label;
    }
  }
  auto at_limit = e;
  at_limit.encrypted_content = util::Bytes(524'288, 1);
  EXPECT_TRUE(record::from_msgpack<BroadcastEnvelope>(record::to_msgpack(at_limit).value()));
  auto max_seq = edited({{"sequence", [](msgpack::Writer& w) { w.raw(util::hex_decode("cfffffffffffffffff").value()); }}});
  EXPECT_EQ(record::from_msgpack<BroadcastEnvelope>(max_seq).value().sequence, UINT64_MAX);
}

TEST(BroadcastEnvelopeCodec, RefusesToWriteWhatNoReaderTakes) {
  auto e = envelope(false);
  e.encrypted_content = util::Bytes(524'289, 1);
  auto r = record::to_msgpack(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "binary field exceeds 524288 byte limit (got 524289 bytes)");
}

}  // namespace
