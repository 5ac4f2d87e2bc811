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

TEST(PetnameEvent, ReadFromJsonByVariantName) {
  struct Case {
    std::string json;
    std::optional<PetnameEvent> event;
    std::string error;
  };
  const Case cases[] = {
      {R"({"SetPetname":{"did":"did:dht:a","name":"friend"}})", SetPetname{A, "friend"}, ""},
      {R"({"RemovePetname":{"did":"not a did"}})", RemovePetname{DID::from("not a did")}, ""},
      {R"({"SetContextPetname":{"name":"home","context_id":"c1","extra":0}})", SetContextPetname{"c1", "home"}, ""},
      {R"({"RemoveContextPetname":["c1"]})", RemoveContextPetname{"c1"}, ""},
      {R"({"SetPetname":{"did":"did:dht:a"}})", std::nullopt, "missing field `name`"},
      {R"({"SetPetname":"x"})", std::nullopt, "expected struct variant PetnameEvent::SetPetname"},
      {R"("RemovePetname")", std::nullopt, "invalid type: unit variant, expected struct variant"},
      {R"({"Rename":{}})", std::nullopt, "unknown variant `Rename`"},
  };
  for (const auto& c : cases) {
    auto r = record::from_json<PetnameEvent>(c.json);
    if (c.event) {
      ASSERT_TRUE(r) << c.json << ": " << r.error().message;
      EXPECT_EQ(static_cast<const PetnameEvent::variant&>(*r), static_cast<const PetnameEvent::variant&>(*c.event));
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.json << ": " << r.error().message;
    }
  }
  PetnameMap map;
  map.apply_event(record::from_json<PetnameEvent>(cases[0].json).value());
  EXPECT_EQ(map.petname_for_did(A), "friend");
}

}  // namespace
