// Encoded forms that must be reproduced byte for byte: the positional
// provenance record hashed by digests, the broadcast envelope on the wire,
// grace entries and access-key stores in persisted snapshots.
#include <functional>

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "mls/epoch_grace/epoch_grace.h"
#include "primitives/primitives.h"
#include "protocol/crypto/access_keys.h"
#include "protocol/crypto/broadcast.h"

namespace {

using record::Form;
using qor::protocol::crypto::sender_keys::broadcast::BroadcastEnvelope;

qor::protocol::provenance::DataProvenance minimal_provenance() {
  qor::protocol::provenance::DataProvenance p;
  p.source_context = "c";
  return p;
}

BroadcastEnvelope small_envelope() {
  BroadcastEnvelope e;
  e.context_id = "c";
  e.author_did = "a";
  e.sequence = 1;
  e.timestamp = 200;
  e.key_epoch = 0;
  e.signature.fill(0x11);
  for (std::uint8_t i = 0; i < 12; ++i) e.nonce[i] = i;
  e.nonce[11] = 200;
  e.encrypted_content = {0xAB, 0xCD};
  return e;
}

TEST(ByteExact, PublishedAndFixedForms) {
  struct Case {
    std::string label;
    std::function<util::Bytes()> encode;
    std::string hex;
  };
  const std::string sig(128, '1');
  const Case cases[] = {
      {"provenance, positional",
       [] { return record::to_msgpack(minimal_provenance(), {Form::Positional}).value(); },
       "9ca163aa50657273697374656e7490c0a94f75744f6642616e64920000a446756c6c00c0c0c0c0"},
      {"broadcast envelope, named", [] { return record::to_msgpack(small_envelope()).value(); },
       "8aa776657273696f6ecd0100aa636f6e746578745f6964a163aa617574686f725f646964a161a873657175656e636501a974696d657"
       "374616d70ccc8a96b65795f65706f636800aa70726f76656e616e6365c0a97369676e6174757265c440" +
           sig + "a56e6f6e63659c000102030405060708090accc8b1656e637279707465645f636f6e74656e74c402abcd"},
      {"broadcast envelope, positional",
       [] { return record::to_msgpack(small_envelope(), {Form::Positional}).value(); },
       "9acd0100a163a16101ccc800c0c440" + sig + "9c000102030405060708090accc8c402abcd"},
      {"grace entry, named",
       [] { return record::to_msgpack(qor::mls::epoch_grace::GraceEntry{7, 1'700'000'000}).value(); },
       "82a565706f636807b4657870697265735f61745f756e69785f73656373ce6553f100"},
      {"grace entry, positional",
       [] { return record::to_msgpack(qor::mls::epoch_grace::GraceEntry{7, 1'700'000'000}, {Form::Positional}).value(); },
       "9207ce6553f100"},
      {"empty access-key store, named",
       [] { return record::to_msgpack(qor::protocol::crypto::access_keys::AccessKeyStore{}).value(); },
       "81a46b65797380"},
      {"empty access-key store, positional",
       [] { return record::to_msgpack(qor::protocol::crypto::access_keys::AccessKeyStore{}, {Form::Positional}).value(); },
       "9180"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::hex_encode(c.encode()), c.hex) << c.label;
  // the digest over the positional provenance form is stable
  auto digest = primitives::sha256(record::to_msgpack(minimal_provenance(), {Form::Positional}).value());
  EXPECT_EQ(digest, primitives::sha256(util::hex_decode(cases[0].hex).value()));
}

}  // namespace
