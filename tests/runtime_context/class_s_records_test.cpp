#include "runtime/context/state/class_s_records.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "msgpack/writer.h"

namespace qor::runtime::context::state {
namespace {

util::Bytes classs_str(std::string_view s) {
  msgpack::Writer w;
  w.str(s);
  return w.take();
}
util::Bytes classs_cat(std::initializer_list<util::Bytes> parts) {
  util::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

CrossContextOutletInvocationSnapshot classs_prepared() {
  CrossContextOutletInvocationSnapshot p;
  p.caller_context_id.fill(0x80);
  p.target_context_id.fill(1);
  p.caller_did = "did:dht:caller";
  p.outlet_registration_id = "outlet";
  p.recorded_timestamp_ms = UINT64_MAX;
  p.recorded_nonce.fill(2);
  p.recorded_chain_depth = 128;
  return p;
}

TEST(ClassSRecords, WrittenFormsRoundTrip) {
  const SagaPreparedStateSnapshot saga{classs_prepared()};
  auto bytes = record::to_msgpack(saga).value();
  EXPECT_EQ(util::Bytes(bytes.begin(), bytes.begin() + 30), classs_cat({{0x81}, classs_str("CrossContextOutletInvocation")}));
  EXPECT_EQ(bytes[30], 0x88);
  EXPECT_EQ(record::from_msgpack<SagaPreparedStateSnapshot>(bytes).value(), saga);
  auto positional = record::to_msgpack(saga, {record::Form::Positional}).value();
  EXPECT_EQ(positional[30], 0x98);
  EXPECT_EQ(record::from_msgpack<SagaPreparedStateSnapshot>(positional).value(), saga);

  const CaveatCounters counters{3, 250, {10, 20}};
  auto c = record::to_msgpack(counters).value();
  EXPECT_EQ(c[0], 0x83);
  EXPECT_EQ(record::from_msgpack<CaveatCounters>(c).value(), counters);
  EXPECT_EQ(record::to_msgpack(counters, {record::Form::Positional}).value(), (util::Bytes{0x93, 3, 0xcc, 250, 0x92, 10, 20}));

  CommittedOutletInvocation committed;
  committed.outlet_invoked_event_id = "OutletInvoked:saga-1";
  auto o = record::to_msgpack(committed).value();
  EXPECT_EQ(record::from_msgpack<CommittedOutletInvocation>(o).value(), committed);
  const util::Bytes empty_bin{0xc4, 0x00};
  EXPECT_NE(std::search(o.begin(), o.end(), empty_bin.begin(), empty_bin.end()), o.end());
}

TEST(ClassSRecords, ReadersRefuseWhatTheyMust) {
  const auto saga_key = classs_str("CrossContextOutletInvocation");
  const std::pair<util::Bytes, std::string> saga_cases[] = {
      {saga_key, "invalid type: unit variant, expected newtype variant"},
      {classs_cat({{0x81}, classs_str("AddMember"), {0xc0}}), "unknown variant `AddMember`, expected `CrossContextOutletInvocation`"},
      {classs_cat({{0x81, 0x01, 0xc0}}), "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {classs_cat({{0x82}, saga_key, {0xc0}, saga_key, {0xc0}}), "array had incorrect length, expected 2"},
      {classs_cat({{0x81}, saga_key, {0x90}}),
       "invalid length 0, expected struct CrossContextOutletInvocationSnapshot with 8 elements"},
  };
  for (const auto& [bytes, text] : saga_cases) {
    auto r = record::from_msgpack<SagaPreparedStateSnapshot>(bytes);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, text);
  }
  const std::pair<util::Bytes, std::string> counter_cases[] = {
      {{0x92, 1, 2}, "invalid length 2, expected struct CaveatCounters with 3 elements"},
      {classs_cat({{0x82}, classs_str("max_calls_used"), {1}, classs_str("max_calls_used"), {2}}), "duplicate field `max_calls_used`"},
      {{0xc0}, "invalid type: unit value, expected struct CaveatCounters"},
  };
  for (const auto& [bytes, text] : counter_cases) {
    auto r = record::from_msgpack<CaveatCounters>(bytes);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, text);
  }
  CommittedOutletInvocation big;
  big.output_bytes.assign(524'289, 0);
  // An output over the limit is refused on the way out already.
  auto written = record::to_msgpack(big);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("524288"), std::string::npos) << written.error().message;
}

}  // namespace
}  // namespace qor::runtime::context::state
