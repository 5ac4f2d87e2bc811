#include "protocol/outlets/receipt.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "primitives/primitives.h"

namespace {

using qor::did::DID;
using namespace qor::protocol::context::outlets::cross_context_saga;

util::Bytes mp_receipt(const std::function<void(msgpack::Writer&)>& build) {
  msgpack::Writer w;
  build(w);
  return w.take();
}

struct Keys {
  std::array<std::uint8_t, 32> seed{};
  std::array<std::uint8_t, 32> pub{};
};
Keys keys(std::uint8_t fill) {
  Keys k;
  k.seed.fill(fill);
  auto pair = primitives::ed25519_from_seed(k.seed);
  std::copy(pair->public_key.begin(), pair->public_key.end(), k.pub.begin());
  return k;
}

Hash32 filled32(std::uint8_t b) {
  Hash32 h;
  h.fill(b);
  return h;
}

CrossContextOutletReceipt signed_receipt(const Keys& k, util::Bytes output = util::Bytes{'{', '}'}) {
  Nonce16 nonce;
  nonce.fill(7);
  auto r = CrossContextOutletReceipt::sign(k.seed, filled32(1), filled32(2), DID("did:dht:caller"), nonce, "weather",
                                           std::move(output), "OutletInvoked:saga-1", 3, 1'700'000'000'123ULL);
  EXPECT_TRUE(r.has_value());
  return *r;
}

void put_be(util::Bytes& out, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

TEST(CrossContextOutletReceipt, SignsAndVerifies) {
  const Keys k = keys(9), other = keys(10);
  const auto r = signed_receipt(k);
  EXPECT_TRUE(r.verify(k.pub));
  auto wrong = r.verify(other.pub);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, CrossContextSagaError::Kind::SignatureVerification);
  EXPECT_EQ(wrong.error().message().rfind("QOR-SAGA-13001: Ed25519 signature verification failed: ", 0), 0u);

  using Change = std::function<void(CrossContextOutletReceipt&)>;
  const std::vector<std::pair<const char*, Change>> changes = {
      {"caller context", [](auto& x) { x.caller_context_id[31] ^= 1; }},
      {"target context", [](auto& x) { x.target_context_id[0] ^= 1; }},
      {"caller did", [](auto& x) { x.caller_did = DID("did:dht:callew"); }},
      {"nonce", [](auto& x) { x.nonce[15] ^= 1; }},
      {"registration id", [](auto& x) { x.outlet_registration_id += "x"; }},
      {"one output byte", [](auto& x) { x.output_jcs[1] = ']'; }},
      {"event id", [](auto& x) { x.outlet_invoked_event_id.clear(); }},
      {"chain depth", [](auto& x) { x.chain_depth = 4; }},
      {"timestamp", [](auto& x) { x.timestamp_ms += 1; }},
  };
  for (const auto& [name, change] : changes) {
    auto copy = r;
    change(copy);
    EXPECT_NE(copy.signing_preimage(), r.signing_preimage()) << name;
    EXPECT_FALSE(copy.verify(k.pub)) << name;
  }
  auto resigned = r;
  resigned.signature[0] ^= 1;
  EXPECT_EQ(resigned.signing_preimage(), r.signing_preimage());
  EXPECT_FALSE(resigned.verify(k.pub));
}

TEST(CrossContextOutletReceipt, HashesTheDocumentedByteString) {
  struct Case {
    std::string did, registration, event;
    std::uint8_t depth;
    std::uint64_t time;
    std::size_t length;
  };
  const Case cases[] = {
      {"", "", "", 0, 0, 153},
      {"did:dht:a", "o", "OutletInvoked:s", 255, UINT64_MAX, 153 + 9 + 1 + 15},
  };
  for (const auto& c : cases) {
    CrossContextOutletReceipt r;
    r.caller_context_id = filled32(0xAA);
    r.target_context_id = filled32(0xBB);
    r.caller_did = DID(c.did);
    r.nonce.fill(0xCC);
    r.outlet_registration_id = c.registration;
    r.output_jcs = util::Bytes{'[', '1', ']'};
    r.outlet_invoked_event_id = c.event;
    r.chain_depth = c.depth;
    r.timestamp_ms = c.time;
    util::Bytes pre(RECEIPT_TAG.begin(), RECEIPT_TAG.end());
    pre.insert(pre.end(), 32, 0xAA);
    pre.insert(pre.end(), 32, 0xBB);
    put_be(pre, c.did.size(), 4);
    pre.insert(pre.end(), c.did.begin(), c.did.end());
    pre.insert(pre.end(), 16, 0xCC);
    put_be(pre, c.registration.size(), 4);
    pre.insert(pre.end(), c.registration.begin(), c.registration.end());
    auto digest = primitives::sha256(r.output_jcs);
    pre.insert(pre.end(), digest.begin(), digest.end());
    put_be(pre, c.event.size(), 4);
    pre.insert(pre.end(), c.event.begin(), c.event.end());
    pre.push_back(c.depth);
    put_be(pre, c.time, 8);
    EXPECT_EQ(pre.size(), c.length);
    EXPECT_EQ(r.signing_preimage(), primitives::sha256(pre)) << c.length;
  }
}

TEST(CrossContextOutletReceipt, RefusesAnOutputItCouldNotReadBack) {
  const Keys k = keys(9);
  Nonce16 nonce{};
  auto big = CrossContextOutletReceipt::sign(k.seed, {}, {}, DID(""), nonce, "", util::Bytes(524'289, '1'), "", 0, 0);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message(),
            "QOR-SAGA-13000: canonical preimage construction failed: binary field exceeds 524288 byte limit (got "
            "524289 bytes)");
}

TEST(CrossContextOutletReceipt, EveryFormReadsBackAndStillVerifies) {
  const Keys k = keys(9);
  const auto r = signed_receipt(k);
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto bytes = record::to_msgpack(r, {form});
    ASSERT_TRUE(bytes.has_value());
    auto back = receipt_from_msgpack(*bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, r);
    EXPECT_TRUE(back->verify(k.pub));
  }
  auto canonical = to_canonical_json(r);
  ASSERT_TRUE(canonical.has_value());
  const std::string text(canonical->begin(), canonical->end());
  EXPECT_EQ(text.rfind(R"({"caller_context_id":[1,1,)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("chain_depth":3,"nonce":[7,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("output_jcs":[123,125],)"), std::string::npos) << text;
  auto back = receipt_from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, r);
  EXPECT_TRUE(back->verify(k.pub));
  // Named MessagePack: byte fields as bin.
  auto named = *record::to_msgpack(r);
  EXPECT_EQ(named[0], 0x8A);
  EXPECT_EQ(named[1 + 1 + 17], 0xC4);  // "caller_context_id" key, then bin 8
}

TEST(CrossContextOutletReceipt, ReadingRules) {
  const Keys k = keys(9);
  const auto r = signed_receipt(k);
  using Writer = std::function<void(msgpack::Writer&)>;
  // The receipt as a map with field `replace` written by `value` (or left
  // out when value is empty), then `extra`.
  auto map_with = [&](std::string replace, Writer value, std::vector<std::pair<std::string, Writer>> extra = {}) {
    return mp_receipt([&](auto& w) {
      std::vector<std::pair<std::string, Writer>> entries = {
          {"caller_context_id", [&](auto& x) { x.bin(r.caller_context_id); }},
          {"target_context_id", [&](auto& x) { x.bin(r.target_context_id); }},
          {"caller_did", [&](auto& x) { x.str(r.caller_did.as_str()); }},
          {"nonce", [&](auto& x) { x.bin(r.nonce); }},
          {"outlet_registration_id", [&](auto& x) { x.str(r.outlet_registration_id); }},
          {"output_jcs", [&](auto& x) { x.bin(r.output_jcs); }},
          {"outlet_invoked_event_id", [&](auto& x) { x.str(r.outlet_invoked_event_id); }},
          {"chain_depth", [&](auto& x) { x.uint(r.chain_depth); }},
          {"timestamp_ms", [&](auto& x) { x.uint(r.timestamp_ms); }},
          {"signature", [&](auto& x) { x.bin(r.signature); }},
      };
      for (auto& e : entries) {
        if (e.first == replace) e.second = value;
      }
      std::erase_if(entries, [](const auto& e) { return !e.second; });
      for (auto& e : extra) entries.push_back(e);
      w.map_header(entries.size());
      for (auto& [name, v] : entries) {
        w.str(name);
        v(w);
      }
    });
  };
  auto bytes = [](std::size_t n) { return Writer([n](msgpack::Writer& w) { w.bin(util::Bytes(n, '1')); }); };
  struct Case {
    const char* name;
    util::Bytes input;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {"extra key", map_with("", {}, {{"extra", [](auto& w) { w.uint(1); }}}), nullptr},
      {"no signature", map_with("signature", {}), "missing field `signature`"},
      {"nonce twice", map_with("", {}, {{"nonce", [&](auto& w) { w.bin(r.nonce); }}}), "duplicate field `nonce`"},
      {"nonce of 15", map_with("nonce", bytes(15)), "expected 16-byte nonce, got 15 bytes"},
      {"context id of 31", map_with("caller_context_id", bytes(31)), "expected 32-byte hash, got 31 bytes"},
      {"signature of 63", map_with("signature", bytes(63)), "expected 64-byte signature, got 63 bytes"},
      {"output of 524,289", map_with("output_jcs", bytes(524'289)),
       "binary field exceeds 524288 byte limit (got 524289 bytes)"},
      {"output of 524,288", map_with("output_jcs", bytes(524'288)), nullptr},
      {"chain depth 256", map_with("chain_depth", [](auto& w) { w.uint(256); }),
       "invalid value: integer `256`, expected u8"},
      {"a string", mp_receipt([](auto& w) { w.str("r"); }), "invalid type: string \"r\", expected struct CrossContextOutletReceipt"},
  };
  for (const auto& c : cases) {
    auto read = receipt_from_msgpack(c.input);
    if (c.error == nullptr) {
      EXPECT_TRUE(read.has_value()) << c.name << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().message, c.error) << c.name;
    }
  }
  auto pos = *record::to_msgpack(r, {record::Form::Positional});
  auto short_array = pos;
  short_array[0] = 0x99;  // nine elements
  short_array.resize(short_array.size() - 66);  // the signature (bin 8 of 64) cut off
  auto read9 = receipt_from_msgpack(short_array);
  ASSERT_FALSE(read9.has_value());
  EXPECT_EQ(read9.error().message, "invalid length 9, expected struct CrossContextOutletReceipt with 10 elements");
  auto long_array = pos;
  long_array[0] = 0x9B;  // eleven elements
  long_array.push_back(0xC0);
  auto read11 = receipt_from_msgpack(long_array);
  ASSERT_FALSE(read11.has_value());
  EXPECT_EQ(read11.error().message, "array had incorrect length, expected 10");
}

}  // namespace
