#include "transport/relay/bridge.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "did/did.h"
#include "primitives/primitives.h"

namespace {
using namespace qor::transport::relay;
namespace asio = boost::asio;

constexpr std::uint64_t NOW = 1'700'000'000;

struct Signer {
  primitives::Ed25519KeyPair kp = primitives::ed25519_generate();
  Id32 routing_id() const {
    Id32 pk;
    std::copy(kp.public_key.begin(), kp.public_key.end(), pk.begin());
    return qor::did::did_routing_id(qor::did::did_from_ed25519_public_key(pk));
  }
  ClientMessage::BridgeRegister proof(std::uint64_t ts) const { return proof_for(routing_id(), ts); }
  ClientMessage::BridgeRegister proof_for(const Id32& rid, std::uint64_t ts) const {
    ClientMessage::BridgeRegister reg;
    reg.routing_id = rid;
    std::copy(kp.public_key.begin(), kp.public_key.end(), reg.public_key.begin());
    reg.timestamp = ts;
    auto sig = *primitives::ed25519_sign(kp.secret.view(), bridge_registration_message(rid, ts));
    std::copy(sig.begin(), sig.end(), reg.signature.begin());
    return reg;
  }
};

std::optional<std::uint64_t> fixed_now() { return NOW; }

ClientMessage::BridgeRegister bound_proof(const Signer& s, std::uint64_t ts, const std::string& relay) {
  auto reg = s.proof(ts);
  reg.target_relay_hint = relay;
  auto msg = bridge_registration_message_bound(reg.routing_id, ts, relay);
  auto sig = *primitives::ed25519_sign(s.kp.secret.view(), msg);
  std::copy(sig.begin(), sig.end(), reg.signature.begin());
  return reg;
}

TEST(BridgeProof, MessageLayoutAndTimeWindow) {
  Id32 rid;
  rid.fill(0xAB);
  auto msg = bridge_registration_message(rid, 0x0102030405060708ull);
  ASSERT_EQ(msg.size(), 63u);
  EXPECT_EQ(std::string(msg.begin(), msg.begin() + 23), "QOR-BRIDGE-REGISTER-V1:");
  EXPECT_EQ(msg[55], 0x01);
  EXPECT_EQ(msg[62], 0x08);

  Signer s;
  EXPECT_TRUE(verify_bridge_registration(s.proof(NOW - 60), NOW));
  EXPECT_TRUE(verify_bridge_registration(s.proof(NOW + 60), NOW));
  for (auto ts : {NOW - 61, NOW + 61}) {
    auto r = verify_bridge_registration(s.proof(ts), NOW);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "timestamp expired: registration_ts=" + std::to_string(ts) +
                                         ", server_ts=" + std::to_string(NOW) + ", window=60s");
  }
}

TEST(BridgeProof, RefusesForgeriesAndForeignRoutingIds) {
  Signer s, other;
  auto reg = s.proof(NOW);
  reg.signature[10] ^= 1;
  auto bad = verify_bridge_registration(reg, NOW);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, BridgeAuthError::Kind::InvalidSignature);

  // Signed over a little-endian timestamp: not the registration message.
  reg = s.proof(NOW);
  util::Bytes le(bridge_registration_message(reg.routing_id, 0));
  for (int i = 0; i < 8; ++i) le[55 + i] = static_cast<std::uint8_t>(NOW >> (8 * i));
  auto sig = *primitives::ed25519_sign(s.kp.secret.view(), le);
  std::copy(sig.begin(), sig.end(), reg.signature.begin());
  EXPECT_FALSE(verify_bridge_registration(reg, NOW));

  // A valid signature by a key whose DID does not route to the claimed id.
  auto mismatch = verify_bridge_registration(s.proof_for(other.routing_id(), NOW), NOW);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, BridgeAuthError::Kind::RoutingIdMismatch);
  EXPECT_EQ(mismatch.error().to_string().rfind("routing ID mismatch: claimed ", 0), 0u);

  reg = s.proof(NOW);
  reg.public_key.fill(0);  // small-order point
  EXPECT_FALSE(verify_bridge_registration(reg, NOW));
}

// An unbound proof seen by one relay could be replayed to any other within
// its minute. A proof bound to a relay's name is worth nothing elsewhere.
TEST(BridgeProof, BoundToOneRelay) {
  const std::string A = "wss://relay-a.example", B = "wss://relay-b.example";
  Signer s;
  auto proof = bound_proof(s, NOW, A);
  auto msg = bridge_registration_message_bound(proof.routing_id, NOW, A);
  EXPECT_EQ(std::string(msg.begin(), msg.begin() + 23), "QOR-BRIDGE-REGISTER-V2:");
  EXPECT_EQ(msg.size(), 63u + A.size());

  EXPECT_TRUE(verify_bridge_registration(proof, NOW, {{A}, true}));
  EXPECT_TRUE(verify_bridge_registration(proof, NOW, {{B, A}, false}));
  EXPECT_FALSE(verify_bridge_registration(proof, NOW, {{B}, false})) << "replayed to relay B";
  EXPECT_FALSE(verify_bridge_registration(proof, NOW, {{B}, true}));
  EXPECT_FALSE(verify_bridge_registration(proof, NOW)) << "a relay without names only takes unbound proofs";
  auto renamed = proof;
  renamed.target_relay_hint = B;  // the signature covers the name
  EXPECT_FALSE(verify_bridge_registration(renamed, NOW, {{A, B}, false}));

  // Unbound proofs keep working unless the relay requires bound ones.
  auto unbound = s.proof(NOW);
  EXPECT_TRUE(verify_bridge_registration(unbound, NOW, {{A}, false}));
  unbound.target_relay_hint = A;  // a hint alone binds nothing
  EXPECT_TRUE(verify_bridge_registration(unbound, NOW, {{A}, false}));
  auto refused = verify_bridge_registration(unbound, NOW, {{A}, true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid signature: signature verification failed: proof not bound to this relay");
}

TEST(BridgeRegistry, ReplayedProofIsRefused) {
  asio::io_context io;
  BridgeRegistry reg(MAX_BRIDGE_REGISTRATIONS, fixed_now);
  Signer s;
  auto proof = s.proof(NOW);
  ASSERT_TRUE(reg.register_bridge(proof, 1, io.get_executor()));
  auto replay = reg.register_bridge(proof, 2, io.get_executor());
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().to_string(), "protocol error: BRIDGE_AUTH_FAILED");
  EXPECT_EQ(reg.owner_of(s.routing_id()), 1u);
}

// A proof refused for lack of room must not be burnt: remembered before the
// refusal, it could never be used again within its window.
TEST(BridgeRegistry, OnlyAnAcceptedProofEntersTheReplayCache) {
  asio::io_context io;
  BridgeRegistry reg(1, fixed_now);
  Signer holder, late;
  ASSERT_TRUE(reg.register_bridge(holder.proof(NOW), 1, io.get_executor()));
  auto proof = late.proof(NOW);
  auto full = reg.register_bridge(proof, 2, io.get_executor());
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().to_string(), "protocol error: bridge registration limit exceeded");
  reg.deregister_connection(1);
  auto again = reg.register_bridge(proof, 2, io.get_executor());
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(reg.owner_of(late.routing_id()), 2u);
  EXPECT_FALSE(reg.register_bridge(proof, 3, io.get_executor())) << "accepted once, then a replay";
}

TEST(BridgeRegistry, LimitsTakeOverAndDeregistration) {
  asio::io_context io;
  BridgeRegistry reg(3, fixed_now);
  std::vector<Signer> signers(4);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reg.register_bridge(signers[i].proof(NOW - i), 1, io.get_executor()));
  auto full = reg.register_bridge(signers[3].proof(NOW), 1, io.get_executor());
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().to_string(), "protocol error: bridge registration limit exceeded");
  // Re-registering one held is allowed and changes no count.
  ASSERT_TRUE(reg.register_bridge(signers[0].proof(NOW - 10), 1, io.get_executor()));
  EXPECT_EQ(reg.count_of(1), 3u);
  // Another connection takes one over.
  ASSERT_TRUE(reg.register_bridge(signers[1].proof(NOW - 11), 2, io.get_executor()));
  EXPECT_EQ(reg.count_of(1), 2u);
  EXPECT_EQ(reg.count_of(2), 1u);
  // The old owner's forwarding task cannot remove the new owner's registration.
  reg.deregister(signers[1].routing_id(), 1);
  EXPECT_EQ(reg.owner_of(signers[1].routing_id()), 2u);
  EXPECT_EQ(reg.deregister_connection(1), 2u);
  EXPECT_EQ(reg.count_of(1), 0u);
  EXPECT_EQ(reg.owner_of(signers[1].routing_id()), 2u);
}

TEST(BridgeRegistry, PerConnectionLimitOfSixtyFour) {
  asio::io_context io;
  BridgeRegistry reg(MAX_BRIDGE_REGISTRATIONS, fixed_now);
  std::vector<Signer> signers(65);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(reg.register_bridge(signers[i].proof(NOW), 9, io.get_executor())) << i;
  EXPECT_FALSE(reg.register_bridge(signers[64].proof(NOW), 9, io.get_executor()));
  EXPECT_TRUE(reg.register_bridge(signers[3].proof(NOW - 1), 9, io.get_executor()));
}

}  // namespace
