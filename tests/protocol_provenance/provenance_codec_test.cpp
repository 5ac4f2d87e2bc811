#include "protocol/provenance/provenance.h"

#include <gtest/gtest.h>

#include "msgpack/writer.h"

namespace {

using namespace qor::protocol::provenance;

DataProvenance full() {
  DataProvenance p;
  p.source_context = "ctx";
  p.source_type = SourceType::Summary;
  p.counterparties = {qor::did::DID::from("did:a"), qor::did::DID::from("did:b")};
  p.purpose = "research";
  p.discovery_method = SharedContext{{"shared"}};
  p.age = {12, 500};
  p.memory_scope = qor::protocol::params::MemoryScope::Summary;
  p.chain_depth = 2;
  p.chain_path = std::vector<std::string>{"a", "b"};
  p.payment_amount = 99;
  p.payment_adapter = "adapter";
  p.payment_receipt_id = std::array<std::uint8_t, 32>{1, 2, 3};
  return p;
}

TEST(DataProvenanceCodec, BothFormsRoundTrip) {
  for (const auto& p : {DataProvenance{}, full()}) {
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      auto bytes = record::to_msgpack(p, {form});
      ASSERT_TRUE(bytes);
      auto back = record::from_msgpack<DataProvenance>(*bytes);
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(*back, p);
    }
  }
  auto json = record::to_json_string(full());
  EXPECT_NE(json->find(R"("discovery_method":{"SharedContext":"shared"},"age":{"secs":12,"nanos":500})"),
            std::string::npos);
}

TEST(DataProvenanceCodec, NoneReadsAsOutOfBand) {
  auto p = full();
  p.discovery_method = OutOfBand{};
  auto named = *record::to_msgpack(p);
  std::string out_of_band = "OutOfBand";
  auto pos = std::search(named.begin(), named.end(), out_of_band.begin(), out_of_band.end());
  ASSERT_NE(pos, named.end());
  // Rewrite "OutOfBand" (fixstr 9) as "None" (fixstr 4).
  util::Bytes legacy(named.begin(), pos - 1);
  for (auto c : std::string("\xa4None")) legacy.push_back(static_cast<std::uint8_t>(c));
  legacy.insert(legacy.end(), pos + 9, named.end());
  auto back = record::from_msgpack<DataProvenance>(legacy);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, p);
  EXPECT_EQ(*record::to_msgpack(*back), named);
  // Too short a positional form fails.
  msgpack::Writer w;
  w.array_header(1);
  w.str("x");
  auto r = record::from_msgpack<DataProvenance>(w.take());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid length 1, expected struct DataProvenance with 12 elements");
}

}  // namespace
