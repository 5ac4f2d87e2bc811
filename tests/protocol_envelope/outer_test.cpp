#include "protocol/envelope/outer.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "common/log.h"
#include "msgpack/writer.h"

namespace {

using namespace qor::protocol::envelope;
using namespace qor::protocol::envelope::outer;
using util::Bytes;

std::string key_hex(std::string_view k) {
  return util::hex_encode(Bytes{static_cast<std::uint8_t>(0xa0 | k.size())}) + util::hex_encode(util::as_bytes(k));
}
std::string rep(const std::string& hex, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += hex;
  return out;
}

// The wire form, byte for byte.
TEST(OuterEnvelope, ExactEncodings) {
  struct Case {
    std::optional<Bytes> hint;
    std::size_t len;
    std::string hex;
  };
  std::string rid = key_hex("routing_id") + "c420" + rep("11", 32);
  std::string tail = key_hex("blob_ttl") + "cd0e10" + key_hex("encrypted_blob") + "c403010203";
  std::vector<Case> cases = {
      {std::nullopt, 89, "84" + key_hex("version") + "cd0100" + rid + tail},
      {Bytes(32, 0x80), 171,
       "85" + key_hex("version") + "cd0100" + rid + key_hex("recipient_hint") + "dc0020" + rep("cc80", 32) + tail},
  };
  for (const auto& c : cases) {
    auto hint = c.hint ? std::optional<util::ByteView>(*c.hint) : std::nullopt;
    auto e = create_outer_envelope(Bytes(32, 0x11), hint, 3600, Bytes{1, 2, 3});
    ASSERT_TRUE(e);
    auto bytes = e->to_bytes();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), c.len);
    EXPECT_EQ(util::hex_encode(*bytes), c.hex);
    auto back = OuterEnvelope::from_bytes(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->negotiation, (VersionNegotiation{false, 0, 0}));
    back->negotiation.reset();
    EXPECT_EQ(*back, *e);
  }
}

TEST(OuterEnvelope, CreateChecksLengths) {
  EXPECT_EQ(create_outer_envelope(Bytes(31), std::nullopt, 1, {}).error().message(),
            "invalid routing_id: routing_id must be 32 bytes, got 31");
  Bytes hint(16);
  EXPECT_EQ(create_outer_envelope(Bytes(32), util::ByteView(hint), 1, {}).error().message(),
            "invalid recipient_hint: recipient_hint must be 32 bytes, got 16");
}

// Builds a map from (key, encoded value) entries.
Bytes map_of(std::vector<std::pair<std::string, std::function<void(msgpack::Writer&)>>> entries) {
  msgpack::Writer w;
  w.map_header(entries.size());
  for (auto& [k, f] : entries) {
    w.str(k);
    f(w);
  }
  return w.take();
}
auto bin(std::size_t n) { return [n](msgpack::Writer& w) { w.bin(Bytes(n, 7)); }; }
auto uint(std::uint64_t v) { return [v](msgpack::Writer& w) { w.uint(v); }; }
auto ints(std::size_t n) {
  return [n](msgpack::Writer& w) {
    w.array_header(n);
    for (std::size_t i = 0; i < n; ++i) w.uint(200);
  };
}

TEST(OuterEnvelope, ReadingRules) {
  using E = std::vector<std::pair<std::string, std::function<void(msgpack::Writer&)>>>;
  struct Case {
    const char* what;
    E entries;
    std::optional<EnvelopeError::Kind> error;  // none: decodes
  };
  auto base = [](E extra) {
    E e = {{"routing_id", bin(31)}, {"blob_ttl", uint(5)}, {"encrypted_blob", bin(3)}};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  };
  using K = EnvelopeError::Kind;
  std::vector<Case> cases = {
      {"no version, short routing id", base({}), std::nullopt},
      {"hint as array", base({{"recipient_hint", ints(32)}}), std::nullopt},
      {"hint nil", base({{"recipient_hint", [](msgpack::Writer& w) { w.nil(); }}}), std::nullopt},
      {"hint as bin", base({{"recipient_hint", bin(32)}}), K::DeserializationFailed},
      {"missing routing_id", {{"blob_ttl", uint(5)}, {"encrypted_blob", bin(3)}}, K::DeserializationFailed},
      {"missing blob_ttl", {{"routing_id", bin(32)}, {"encrypted_blob", bin(3)}}, K::DeserializationFailed},
      {"missing blob", {{"routing_id", bin(32)}, {"blob_ttl", uint(5)}}, K::DeserializationFailed},
      {"duplicate", base({{"blob_ttl", uint(6)}}), K::DeserializationFailed},
      {"blob as string", {{"routing_id", bin(32)}, {"blob_ttl", uint(5)},
                          {"encrypted_blob", [](msgpack::Writer& w) { w.str("x"); }}}, K::DeserializationFailed},
      {"blob at bound", {{"routing_id", bin(32)}, {"blob_ttl", uint(5)}, {"encrypted_blob", bin(524'288)}},
       std::nullopt},
      {"blob over bound", {{"routing_id", bin(32)}, {"blob_ttl", uint(5)}, {"encrypted_blob", bin(524'289)}},
       K::DeserializationFailed},
      {"ttl too large", base({{"blob_ttl", uint(1ull << 32)}}), K::DeserializationFailed},
  };
  for (const auto& c : cases) {
    auto r = OuterEnvelope::from_bytes(map_of(c.entries));
    if (!c.error) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().kind, *c.error) << c.what;
    }
  }
  auto over = OuterEnvelope::from_bytes(map_of({{"routing_id", bin(32)}, {"blob_ttl", uint(5)},
                                                {"encrypted_blob", bin(524'289)}}));
  EXPECT_EQ(over.error().message(), "deserialization failed: binary field exceeds 524288 byte limit (got 524289 bytes)");
  EXPECT_EQ(OuterEnvelope::from_bytes(map_of({{"routing_id", bin(32)}, {"encrypted_blob", bin(3)}})).error().message(),
            "deserialization failed: missing field `blob_ttl`");
  // A positional record is not an envelope.
  msgpack::Writer arr;
  arr.array_header(4);
  EXPECT_EQ(OuterEnvelope::from_bytes(arr.take()).error().kind, K::DeserializationFailed);
}

TEST(OuterEnvelope, SizeCapBeforeDecoding) {
  // A blob sized so the whole map is exactly 589,824 bytes.
  auto sized = [](std::size_t total) {
    auto probe = map_of({{"routing_id", bin(32)}, {"blob_ttl", uint(5)}, {"encrypted_blob", bin(0)}});
    std::size_t overhead = probe.size() + 3;  // bin 8 -> bin 32 header
    return map_of({{"routing_id", bin(32)}, {"blob_ttl", uint(5)}, {"encrypted_blob", bin(total - overhead)}});
  };
  auto exact = sized(589'824);
  ASSERT_EQ(exact.size(), 589'824u);
  // Decodes (and then refuses the blob on its own bound), never the size cap.
  EXPECT_EQ(OuterEnvelope::from_bytes(exact).error().kind, EnvelopeError::Kind::DeserializationFailed);
  Bytes over(589'825, 0xc1);  // not even MessagePack
  EXPECT_EQ(OuterEnvelope::from_bytes(over).error().message(), "envelope too large: 589825 bytes, maximum is 589824");
}

TEST(OuterEnvelope, VersionsAndExtensions) {
  auto sink = std::make_shared<qor::log::MemorySink>();
  qor::log::set_sink(sink);
  struct Case {
    std::uint16_t version;
    bool ok;
    std::string error;
  };
  for (auto c : {Case{0x0105, true, ""}, Case{0x0000, false, "unsupported envelope version: 0x0000"},
                 Case{0x00ff, false, "unsupported envelope version: 0x00ff"},
                 Case{0x0200, false, "unsupported envelope version: 0x0200"},
                 Case{0xffff, false, "unsupported envelope version: 0xffff"}}) {
    auto r = OuterEnvelope::from_bytes(map_of({{"version", uint(c.version)}, {"routing_id", bin(32)},
                                               {"blob_ttl", uint(5)}, {"encrypted_blob", bin(3)}}));
    if (c.ok) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->negotiation, (VersionNegotiation{true, 0, 5}));
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  qor::log::set_sink(nullptr);
  auto logged = sink->entries();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].target, "qor_protocol::envelope::outer");
  EXPECT_EQ(std::get<std::string>(logged[0].fields[0].value), "0x0105");

  // An unknown entry comes back after the known ones; trailing bytes are ignored.
  auto with_ext = map_of({{"x", ints(2)}, {"routing_id", bin(32)}, {"blob_ttl", uint(5)}, {"encrypted_blob", bin(3)}});
  with_ext.push_back(0xc0);
  auto e = OuterEnvelope::from_bytes(with_ext);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->extensions.size(), 1u);
  auto again = *e->to_bytes();
  auto hex = util::hex_encode(again);
  EXPECT_EQ(hex.substr(hex.size() - 14), "a178" "92ccc8ccc8");
  EXPECT_EQ(*OuterEnvelope::from_bytes(again), *e);
  // An integer key is refused.
  msgpack::Writer w;
  w.map_header(1);
  w.uint(1);
  w.uint(1);
  EXPECT_EQ(OuterEnvelope::from_bytes(w.take()).error().kind, EnvelopeError::Kind::DeserializationFailed);
}

}  // namespace
