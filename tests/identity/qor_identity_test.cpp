#include "identity/qor_identity.h"

#include <gtest/gtest.h>

#include "msgpack/writer.h"

namespace {

using qor::identity::QorIdentity;

QorIdentity sample(bool agent) {
  QorIdentity id;
  id.identity_key = {1};
  id.active_signing_key = {300};
  if (agent) id.agent_signing_key = qor::platform::KeyHandle{7};
  for (std::uint8_t i = 0; i < 32; ++i) id.pre_rotation_commitment[i] = i;
  id.did = "did:dht:zabc";
  return id;
}

util::Bytes named(const QorIdentity& id) { return *record::to_msgpack(id); }

TEST(QorIdentityCodec, CommitmentIsAnArrayOfIntegersAndAgentIsNil) {
  auto id = sample(false);
  auto bytes = named(id);
  const std::vector<std::uint8_t> commitment_head = {0xDC, 0x00, 0x20, 0x00, 0x01, 0x02};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), commitment_head.begin(), commitment_head.end()), bytes.end());
  EXPECT_EQ(bytes[0], 0x85);
  auto positional = *record::to_msgpack(id, {record::Form::Positional});
  EXPECT_EQ(positional[0], 0x95);
  EXPECT_EQ(positional[1], 0x01);
  EXPECT_EQ(positional[2], 0xCD);  // 300
  EXPECT_EQ(positional[5], 0xC0);  // no agent key
  for (const auto& b : {bytes, positional}) EXPECT_EQ(*record::from_msgpack<QorIdentity>(b), id);

  id.pre_rotation_commitment[5] = 0xFF;
  auto with_ff = named(id);
  const std::vector<std::uint8_t> ff = {0x04, 0xCC, 0xFF, 0x06};
  EXPECT_NE(std::search(with_ff.begin(), with_ff.end(), ff.begin(), ff.end()), with_ff.end());
  EXPECT_EQ(*record::from_msgpack<QorIdentity>(with_ff), id);
  auto agent = sample(true);
  EXPECT_EQ(*record::from_msgpack<QorIdentity>(named(agent)), agent);
}

// A map written by hand: the given keys in order, the values of `sample`.
util::Bytes map_of(const std::vector<std::string>& keys) {
  auto id = sample(false);
  msgpack::Writer w;
  w.map_header(keys.size());
  for (const auto& k : keys) {
    w.str(k);
    if (k == "identity_key") w.uint(1);
    else if (k == "active_signing_key") w.uint(300);
    else if (k == "agent_signing_key") w.nil();
    else if (k == "pre_rotation_commitment") record::write_msgpack(w, id.pre_rotation_commitment);
    else if (k == "did") w.str(id.did);
    else w.str("ignored");
  }
  return w.take();
}

TEST(QorIdentityCodec, ReadingRules) {
  auto id = sample(false);
  EXPECT_EQ(*record::from_msgpack<QorIdentity>(map_of({"identity_key", "active_signing_key", "pre_rotation_commitment", "did"})), id);
  EXPECT_EQ(*record::from_msgpack<QorIdentity>(
                map_of({"identity_key", "active_signing_key", "agent_signing_key", "pre_rotation_commitment", "did", "extra"})),
            id);
  auto dup = record::from_msgpack<QorIdentity>(
      map_of({"identity_key", "active_signing_key", "pre_rotation_commitment", "did", "did"}));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate field `did`");
  auto missing = record::from_msgpack<QorIdentity>(map_of({"identity_key", "active_signing_key", "pre_rotation_commitment"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `did`");

  msgpack::Writer w;
  w.array_header(4);
  w.uint(1);
  w.uint(2);
  w.nil();
  record::write_msgpack(w, id.pre_rotation_commitment);
  EXPECT_FALSE(record::from_msgpack<QorIdentity>(w.take()));
}

}  // namespace
