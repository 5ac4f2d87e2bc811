#include "protocol/discovery/petname.h"

#include <gtest/gtest.h>

namespace {

using namespace qor::protocol::discovery;

const DID A = DID::from("did:dht:a");
const DID B = DID::from("did:dht:b");

TEST(PetnameMap, NamesMoveAndEmptyNamesDisappear) {
  PetnameMap map;
  map.set_petname(A, "friend");
  map.set_petname(B, "friend");
  EXPECT_EQ(map.resolve_did("friend"), (std::vector<DID>{A, B}));
  map.set_petname(A, "friend");  // re-naming moves A behind B
  EXPECT_EQ(map.resolve_did("friend"), (std::vector<DID>{B, A}));
  map.set_petname(B, "boss");
  map.set_petname(A, "pal");
  EXPECT_TRUE(map.resolve_did("friend").empty());
  EXPECT_EQ(map.petname_for_did(A), "pal");
  EXPECT_TRUE(map.resolve_did("Pal").empty());  // names are case-sensitive
  map.remove_petname(A);
  map.remove_petname(A);  // nothing left: no change
  EXPECT_FALSE(map.petname_for_did(A));
  EXPECT_EQ(map.did_petname_count(), 1u);

  map.set_context_petname("c1", "boss");
  map.set_context_petname("c1", "work");
  EXPECT_TRUE(map.resolve_context("boss").empty());
  EXPECT_EQ(map.petname_for_context("c1"), "work");
  map.remove_context_petname("c2");
  EXPECT_EQ(map.context_petname_count(), 1u);
}

TEST(PetnameMap, ResolvesIdentitiesBeforeContextsWithOneTime) {
  PetnameMap map;
  map.apply_event(SetContextPetname{"ctx", "home"});
  map.apply_event(SetPetname{A, "home"});
  qor::clock::ManualClock clock(42'000);
  auto answers = map.resolve_petname("home", clock);
  const ResolutionPath path{ResolutionLayer::Petname, "local", std::nullopt, 42};
  const TrustLevel trust{TrustLevel::Kind::LocalPetname, {}};
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], AddressResolution(IdentityResolution{A, trust, path}));
  EXPECT_EQ(answers[1], AddressResolution(ContextResolution{"ctx", {}, std::nullopt, trust, path}));
  EXPECT_TRUE(map.resolve_petname("none", clock).empty());
}

TEST(Addressing, DisplayTextsAndQueryJson) {
  using AK = AddressingError::Kind;
  EXPECT_EQ((AddressingError{AK::NotFound, "bob@x", {}}).text(), "address not found: bob@x");
  EXPECT_EQ((AddressingError{AK::Resolution, "Domain", "timeout"}).text(),
            "resolution error in Domain layer: timeout");
  EXPECT_EQ((AddressingError{AK::ConsecutivePeriods, {}, {}}).text(), "local-part must not contain consecutive periods");
  EXPECT_EQ((DiscoveryError{DiscoveryError::Kind::NoCapabilitiesService, "did:dht:x"}).text(),
            "no QORCapabilities service entry in DID document for: did:dht:x");
  EXPECT_EQ(to_json(DiscoveryQuery{}).dump(), R"({"capability_filter":null,"keywords":null,"min_history":null})");
  DiscoveryQuery q{std::vector<std::string>{"MessagesRead"}, {}, std::chrono::seconds(90)};
  EXPECT_EQ(to_json(q).dump(),
            R"({"capability_filter":["MessagesRead"],"keywords":null,"min_history":{"secs":90,"nanos":0}})");
}

}  // namespace
