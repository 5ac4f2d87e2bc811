#include "protocol/provenance/attach.h"

#include <gtest/gtest.h>

namespace {

using namespace qor::protocol::provenance;
using namespace qor::protocol::provenance::attach;
using qor::did::DID;

SourceContextInfo source(CounterpartyPolicy policy) {
  SourceContextInfo s;
  s.source_context = "c";
  s.counterparties = {DID::from("did:a"), DID::from("did:b"), DID::from("did:a")};
  s.counterparty_policy = policy;
  return s;
}

TEST(AttachProvenance, ChainGrowsAndDepthSaturates) {
  auto root = attach_provenance(source(CounterpartyPolicy::Full), "t", nullptr, std::nullopt, std::nullopt);
  EXPECT_EQ(root.chain_depth, 0);
  EXPECT_FALSE(root.chain_path);
  EXPECT_FALSE(root.payment_amount);

  struct Case {
    std::uint8_t depth;
    std::optional<std::vector<std::string>> path;
    std::uint8_t want_depth;
    std::vector<std::string> want_path;
  };
  std::vector<Case> cases = {
      {3, std::vector<std::string>{"a", "b"}, 4, {"a", "b", "c"}},
      {255, std::vector<std::string>{"a"}, 255, {"a", "c"}},
      {0, std::nullopt, 1, {"c"}},
  };
  for (const auto& c : cases) {
    DataProvenance parent;
    parent.chain_depth = c.depth;
    parent.chain_path = c.path;
    auto p = attach_provenance(source(CounterpartyPolicy::Full), "t", &parent, std::nullopt,
                               PaymentDetails{42, "adapter", std::nullopt});
    EXPECT_EQ(p.chain_depth, c.want_depth);
    EXPECT_EQ(p.chain_path, c.want_path);
    EXPECT_EQ(p.payment_amount, 42u);
  }
}

TEST(AttachProvenance, CounterpartyPolicies) {
  util::Bytes key(32, 7);
  auto full = attach_provenance(source(CounterpartyPolicy::Full), "t", nullptr, std::nullopt, std::nullopt);
  EXPECT_EQ(full.counterparties.size(), 3u);  // duplicates and order kept
  EXPECT_EQ(full.counterparties[2], DID::from("did:a"));
  EXPECT_TRUE(attach_provenance(source(CounterpartyPolicy::Redacted), "t", nullptr, util::ByteView(key), std::nullopt)
                  .counterparties.empty());
  EXPECT_TRUE(attach_provenance(source(CounterpartyPolicy::Pseudonymized), "t", nullptr, std::nullopt, std::nullopt)
                  .counterparties.empty());
  auto pseudo =
      attach_provenance(source(CounterpartyPolicy::Pseudonymized), "t", nullptr, util::ByteView(key), std::nullopt);
  ASSERT_EQ(pseudo.counterparties.size(), 3u);
  EXPECT_EQ(pseudo.counterparties[0].as_str(), pseudonymize_did(DID::from("did:a"), "c", key));
  EXPECT_EQ(pseudo.counterparties[0], pseudo.counterparties[2]);

  // Applied again, pseudonyms are pseudonymized again.
  auto twice = pseudo;
  pseudonymize_counterparties(twice, key);
  EXPECT_EQ(twice.counterparties[0].as_str(), pseudonymize_did(pseudo.counterparties[0], "c", key));
  redact_counterparties(twice);
  EXPECT_TRUE(twice.counterparties.empty());
}

TEST(PseudonymizeDid, DeterministicAndSeparatedByEveryInput) {
  util::Bytes key(32, 1), key2 = key;
  key2[31] ^= 1;
  auto base = pseudonymize_did(DID::from("did:x"), "ctx", key);
  EXPECT_EQ(base.size(), 75u);
  EXPECT_EQ(base.rfind("did:pseudo:", 0), 0u);
  EXPECT_EQ(base, pseudonymize_did(DID::from("did:x"), "ctx", key));
  for (const auto& other : {pseudonymize_did(DID::from("did:y"), "ctx", key),
                            pseudonymize_did(DID::from("did:x"), "ctx2", key),
                            pseudonymize_did(DID::from("did:x"), "ctx", key2),
                            pseudonymize_did(DID::from("did:x"), "ctx", {})})
    EXPECT_NE(other, base);
}

}  // namespace
