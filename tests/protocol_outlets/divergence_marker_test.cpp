#include "protocol/outlets/divergence_marker.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "primitives/primitives.h"

namespace {

using namespace qor::protocol::context::outlets::cross_context_saga;

util::Bytes mp_divergence_marker(const std::function<void(msgpack::Writer&)>& build) {
  msgpack::Writer w;
  build(w);
  return w.take();
}

TEST(CrossContextDivergenceMarker, HashesTagTextsNonceAndSide) {
  for (auto side : {CommittedSide::Caller, CommittedSide::Target}) {
    CrossContextDivergenceMarker m{"abc", {}, side, "ev", {}};
    m.nonce.fill(5);
    util::Bytes pre(DIVERGENCE_TAG.begin(), DIVERGENCE_TAG.end());
    for (int b : {0, 0, 0, 3, 0x61, 0x62, 0x63}) pre.push_back(static_cast<std::uint8_t>(b));
    pre.insert(pre.end(), 16, 5);
    pre.push_back(side == CommittedSide::Caller ? 0x00 : 0x01);
    for (int b : {0, 0, 0, 2, 0x65, 0x76}) pre.push_back(static_cast<std::uint8_t>(b));
    EXPECT_EQ(m.signing_preimage(), primitives::sha256(pre));
  }
}

TEST(CrossContextDivergenceMarker, SignsAndWritesCompactJson) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(3);
  Nonce16 nonce{};
  nonce[0] = 255;
  auto m = CrossContextDivergenceMarker::sign(seed, "saga-1", nonce, CommittedSide::Target, "OutletInvoked:saga-1");
  ASSERT_TRUE(m.has_value());
  auto pair = primitives::ed25519_from_seed(seed);
  auto hash = m->signing_preimage();
  EXPECT_TRUE(primitives::ed25519_verify(pair->public_key, *hash, m->signature));
  std::string sig;
  for (auto b : m->signature) sig += (sig.empty() ? "" : ",") + std::to_string(b);
  EXPECT_EQ(to_json_string(*m), R"({"saga_id":"saga-1","nonce":[255,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"
                                R"("committed_side":"target","committed_event_id":"OutletInvoked:saga-1",)"
                                R"("signature":[)" + sig + "]}");
}

TEST(CommittedSide, ReadsNamesOrdinalsAndTaggedForms) {
  struct Case {
    const char* name;
    util::Bytes bytes;
    std::optional<CommittedSide> side;
    const char* error = nullptr;
  };
  const Case cases[] = {
      {"name", mp_divergence_marker([](auto& w) { w.str("target"); }), CommittedSide::Target},
      {"bin name", mp_divergence_marker([](auto& w) { w.bin(util::Bytes{'c', 'a', 'l', 'l', 'e', 'r'}); }), CommittedSide::Caller},
      {"ordinal", mp_divergence_marker([](auto& w) { w.uint(1); }), CommittedSide::Target},
      {"tagged", mp_divergence_marker([](auto& w) { w.map_header(1); w.str("target"); w.nil(); }), CommittedSide::Target},
      {"capitalised", mp_divergence_marker([](auto& w) { w.str("Target"); }), std::nullopt,
       "unknown variant `Target`, expected `caller` or `target`"},
      {"ordinal 2", mp_divergence_marker([](auto& w) { w.uint(2); }), std::nullopt,
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"two entries", mp_divergence_marker([](auto& w) { w.map_header(2); w.str("target"); w.nil(); w.str("caller"); w.nil(); }),
       std::nullopt, "array had incorrect length, expected 2"},
  };
  for (const auto& c : cases) {
    auto read = record::from_msgpack<CommittedSide>(c.bytes);
    if (c.side) {
      ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().message;
      EXPECT_EQ(*read, *c.side) << c.name;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().message, c.error) << c.name;
    }
  }
  EXPECT_EQ(*record::to_msgpack(CommittedSide::Caller), mp_divergence_marker([](auto& w) { w.str("caller"); }));
  EXPECT_EQ(*record::to_json_string(CommittedSide::Target), R"("target")");
}

}  // namespace
