#include "event_log/checkpoint.h"

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "msgpack/writer.h"
#include "raw_log.h"

namespace qor::event_log::checkpoint {
namespace {

class KeySigner : public EventLogSigner {
 public:
  primitives::Ed25519KeyPair key = primitives::ed25519_generate();
  util::Bytes last_message;
  tl::expected<util::Bytes, std::string> sign(util::ByteView message) override {
    last_message.assign(message.begin(), message.end());
    return primitives::ed25519_sign(key.secret.view(), message);
  }
};

class FailingSigner : public EventLogSigner {
 public:
  tl::expected<util::Bytes, std::string> sign(util::ByteView) override {
    return tl::unexpected(std::string("custody locked"));
  }
};

ConsistencyCheckpoint sample() {
  ConsistencyCheckpoint cp;
  cp.context_id = std::string(64, 'c');
  cp.sender_did = "did:dht:zsender";
  cp.event_count = 7;
  cp.merkle_root.fill(0x42);
  cp.epoch = 3;
  cp.timestamp = 1'700'000'000;
  return cp;
}

TEST(Checkpoint, CanonicalHashLayout) {
  auto cp = sample();
  util::Bytes pre = util::to_bytes("QOR-CHECKPOINT-V1:");
  auto add = [&](std::initializer_list<std::uint8_t> b) { pre.insert(pre.end(), b); };
  add({0, 0, 0, 64});
  pre.insert(pre.end(), cp.context_id.begin(), cp.context_id.end());
  add({0, 0, 0, 15});
  pre.insert(pre.end(), cp.sender_did.begin(), cp.sender_did.end());
  add({0, 0, 0, 0, 0, 0, 0, 7});
  pre.insert(pre.end(), cp.merkle_root.begin(), cp.merkle_root.end());
  add({1, 0, 0, 0, 0, 0, 0, 0, 3});
  add({0, 0, 0, 0, 0x65, 0x53, 0xF1, 0x00});
  EXPECT_EQ(canonical_hash(cp), primitives::sha256(pre));
}

TEST(Checkpoint, EveryHashedFieldMattersButTheSignatureDoesNot) {
  const auto base = sample();
  const Hash h = canonical_hash(base);
  std::vector<ConsistencyCheckpoint> changed(7, base);
  changed[0].context_id += "0";
  changed[1].sender_did += "x";
  changed[2].event_count += 1;
  changed[3].merkle_root[31] ^= 1;
  changed[4].epoch = std::nullopt;
  changed[5].epoch = 0;
  changed[6].timestamp += 1;
  for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_NE(canonical_hash(changed[i]), h) << i;
  auto none = base, zero = base;
  none.epoch = std::nullopt;
  zero.epoch = 0;
  EXPECT_NE(canonical_hash(none), canonical_hash(zero));
  auto split_a = base, split_b = base;
  split_a.context_id = "ab";
  split_a.sender_did = "c";
  split_b.context_id = "a";
  split_b.sender_did = "bc";
  EXPECT_NE(canonical_hash(split_a), canonical_hash(split_b));
  auto signed_cp = base;
  signed_cp.signature.assign(64, 9);
  EXPECT_EQ(canonical_hash(signed_cp), h);
}

TEST(Checkpoint, GeneratedCheckpointVerifiesUnderTheSignersKeyOnly) {
  auto log = testing::raw_log(12);
  KeySigner signer;
  auto cp = generate_checkpoint_at(log, "did:dht:zme", 4, 1'000, signer).value();
  EXPECT_EQ(cp.event_count, 12u);
  EXPECT_EQ(cp.merkle_root, tree::root(log));
  EXPECT_EQ(cp.context_id, log.context_id);
  EXPECT_EQ(cp.epoch, std::optional<std::uint64_t>(4));
  const Hash signed_hash = canonical_hash(cp);
  EXPECT_EQ(signer.last_message, util::Bytes(signed_hash.begin(), signed_hash.end()));
  EXPECT_TRUE(verify_checkpoint_signature(cp, signer.key.public_key));

  auto other = primitives::ed25519_generate();
  auto wrong_key = verify_checkpoint_signature(cp, other.public_key);
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error().rfind("Ed25519 verification failed: ", 0), 0u) << wrong_key.error();

  auto tampered = cp;
  tampered.event_count = 11;
  EXPECT_FALSE(verify_checkpoint_signature(tampered, signer.key.public_key));

  for (std::size_t len : {63u, 65u, 0u}) {
    auto bad = cp;
    bad.signature.resize(len);
    EXPECT_EQ(verify_checkpoint_signature(bad, signer.key.public_key).error(),
              "checkpoint signature must be 64 bytes, got " + std::to_string(len));
  }
}

TEST(Checkpoint, SignerFailureProducesNoCheckpoint) {
  FailingSigner signer;
  auto r = generate_checkpoint_at(testing::raw_log(2), "did:dht:zme", 0, 5, signer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "signing failed: custody locked");
}

TEST(Checkpoint, EmptyLogCheckpointsTheEmptyRoot) {
  KeySigner signer;
  auto cp = generate_checkpoint_at(EventLog("ctx"), "did:dht:zme", 0, 5, signer).value();
  EXPECT_EQ(cp.event_count, 0u);
  EXPECT_EQ(util::hex_encode(cp.merkle_root), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Checkpoint, SameCountDifferentRootIsEquivocation) {
  KeySigner alice, bob;
  auto honest = testing::raw_log(6);
  auto forked = testing::raw_log(5);
  testing::push_leaf(forked, testing::raw_leaf(1000));
  auto a = generate_checkpoint_at(honest, "did:dht:za", 1, 10, alice).value();
  auto b = generate_checkpoint_at(forked, "did:dht:zb", 1, 11, bob).value();
  ASSERT_TRUE(verify_checkpoint_signature(b, bob.key.public_key));
  EXPECT_EQ(compare_checkpoints(a, b).kind, Comparison::Kind::Equivocation);

  auto c = generate_checkpoint_at(honest, "did:dht:zb", 1, 12, bob).value();
  EXPECT_EQ(compare_checkpoints(a, c).kind, Comparison::Kind::Consistent);

  auto shorter = generate_checkpoint_at(testing::raw_log(2), "did:dht:zb", 1, 12, bob).value();
  auto ahead = compare_checkpoints(a, shorter);
  EXPECT_EQ(ahead.kind, Comparison::Kind::LocalAhead);
  EXPECT_EQ(ahead.events_ahead, 4u);
  auto behind = compare_checkpoints(shorter, a);
  EXPECT_EQ(behind.kind, Comparison::Kind::RemoteAhead);
  EXPECT_EQ(behind.events_ahead, 4u);
}

}  // namespace
}  // namespace qor::event_log::checkpoint

namespace qor::event_log::checkpoint {
namespace {

util::Bytes checkpoint_map(std::function<void(msgpack::Writer&, int&)> extra, bool with_epoch, bool with_timestamp) {
  msgpack::Writer tail;
  int entries = 5 + (with_epoch ? 1 : 0) + (with_timestamp ? 1 : 0);
  extra(tail, entries);
  msgpack::Writer w;
  w.map_header(entries);
  w.str("context_id");
  w.str("c");
  w.str("sender_did");
  w.str("s");
  w.str("event_count");
  w.uint(3);
  w.str("merkle_root");
  w.bin(util::Bytes(32, 1));
  if (with_epoch) {
    w.str("epoch");
    w.uint(2);
  }
  if (with_timestamp) {
    w.str("timestamp");
    w.uint(9);
  }
  w.str("signature");
  w.bin(util::Bytes(64, 2));
  w.raw(tail.bytes());
  return w.take();
}

TEST(CheckpointEncoding, FormsAndReadingRules) {
  auto cp = sample();
  cp.signature.assign(64, 5);
  for (auto form : {record::Form::Named, record::Form::Positional})
    EXPECT_EQ(decode_checkpoint(encode_checkpoint(cp, {form}).value()).value(), cp);
  const auto named = util::hex_encode(encode_checkpoint(cp).value());
  EXPECT_NE(named.find("dc0020"), std::string::npos);  // root as 32 integers
  EXPECT_NE(named.find("c440"), std::string::npos);    // signature as a byte string
  cp.epoch.reset();
  EXPECT_EQ(decode_checkpoint(encode_checkpoint(cp, {record::Form::Positional}).value())->epoch, std::nullopt);

  auto none = [](msgpack::Writer&, int&) {};
  EXPECT_EQ(decode_checkpoint(checkpoint_map(none, false, true))->epoch, std::nullopt);
  EXPECT_EQ(decode_checkpoint(checkpoint_map(none, true, false)).error(), "missing field `timestamp`");
  EXPECT_EQ(decode_checkpoint(checkpoint_map(
                                  [](msgpack::Writer& w, int& n) {
                                    ++n;
                                    w.str("relay");
                                    w.uint(1);
                                  },
                                  true, true))
                .error(),
            "unknown field `relay`, expected one of `context_id`, `sender_did`, `event_count`, `merkle_root`, "
            "`epoch`, `timestamp`, `signature`");
  EXPECT_EQ(decode_checkpoint(checkpoint_map(
                                  [](msgpack::Writer& w, int& n) {
                                    ++n;
                                    w.str("epoch");
                                    w.nil();
                                  },
                                  true, true))
                .error(),
            "duplicate field `epoch`");
  msgpack::Writer short_array;
  short_array.array_header(6);
  short_array.str("c");
  short_array.str("s");
  short_array.uint(0);
  short_array.bin(util::Bytes(32, 0));
  short_array.nil();
  short_array.uint(0);
  EXPECT_EQ(decode_checkpoint(short_array.take()).error(),
            "invalid length 6, expected struct ConsistencyCheckpoint with 7 elements");
  msgpack::Writer text;
  text.str("checkpoint");
  EXPECT_EQ(decode_checkpoint(text.take()).error(),
            "invalid type: string \"checkpoint\", expected struct ConsistencyCheckpoint");
}

}  // namespace
}  // namespace qor::event_log::checkpoint
