#include "protocol/outlets/policies.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jcs/jcs.h"

namespace {

using qor::did::DID;
using namespace qor::protocol::context::outlets::interface;

util::Bytes mp_policies(const std::function<void(msgpack::Writer&)>& build) {
  msgpack::Writer w;
  build(w);
  return w.take();
}

TEST(InterfacePolicies, EveryFormReadsBackEqual) {
  const OutboundPolicy out{{DID("did:dht:b"), DID("word"), DID("did:dht:b")}, 0, 4'294'967'295U, true};
  const InboundPolicy in{{"member", "", "member"}, 500, 1, false};
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    EXPECT_EQ(record::from_msgpack<OutboundPolicy>(*record::to_msgpack(out, {form})), out);
    EXPECT_EQ(record::from_msgpack<InboundPolicy>(*record::to_msgpack(in, {form})), in);
  }
  EXPECT_EQ(record::from_json<OutboundPolicy>(*record::to_json_string(out)), out);
  EXPECT_EQ(record::from_json<InboundPolicy>(*record::to_json_string(in)), in);
  auto canonical = jcs::to_string(*record::to_json_value(out));
  EXPECT_EQ(*canonical, R"({"allowed_callers":["did:dht:b","word","did:dht:b"],"max_calls_per_minute":0,)"
                        R"("max_payload_bytes":4294967295,"require_provenance":true})");
}

TEST(InterfacePolicies, ReadingRules) {
  using Writer = std::function<void(msgpack::Writer&)>;
  // The four outbound fields by name, less those left out, then `extra`.
  auto outbound = [](std::vector<std::string> leave_out, std::vector<std::pair<Writer, Writer>> extra = {}) {
    std::vector<std::pair<Writer, Writer>> entries;
    auto add = [&](std::string name, Writer value) {
      if (std::find(leave_out.begin(), leave_out.end(), name) != leave_out.end()) return;
      entries.push_back({[name](auto& w) { w.str(name); }, std::move(value)});
    };
    add("allowed_callers", [](auto& w) { w.array_header(1); w.bin(util::Bytes{'d'}); });
    add("max_calls_per_minute", [](auto& w) { w.uint(1); });
    add("max_payload_bytes", [](auto& w) { w.uint(2); });
    add("require_provenance", [](auto& w) { w.boolean(true); });
    for (auto& e : extra) entries.push_back(std::move(e));
    return mp_policies([&](auto& w) {
      w.map_header(entries.size());
      for (auto& [k, v] : entries) {
        k(w);
        v(w);
      }
    });
  };
  auto s = [](const char* t) { return Writer([t](msgpack::Writer& w) { w.str(t); }); };
  auto value = [](std::function<void(msgpack::Writer&)> f) { return Writer(std::move(f)); };
  struct Case {
    const char* name;
    util::Bytes bytes;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {"by name", outbound({}), nullptr},
      {"by position, 4 and a stranger skipped",
       mp_policies([](auto& w) {
         w.map_header(6);
         w.uint(3); w.boolean(false);
         w.uint(0); w.array_header(0);
         w.uint(1); w.uint(1);
         w.uint(2); w.uint(2);
         w.uint(4); w.nil();
         w.str("stranger"); w.map_header(0);
       }),
       nullptr},
      {"payload u32 max", outbound({"max_payload_bytes"}, {{s("max_payload_bytes"), value([](auto& w) { w.uint(4'294'967'295ULL); })}}), nullptr},
      {"payload 2^32", outbound({"max_payload_bytes"}, {{s("max_payload_bytes"), value([](auto& w) { w.uint(4'294'967'296ULL); })}}),
       "invalid value: integer `4294967296`, expected u32"},
      {"payload -1", outbound({"max_payload_bytes"}, {{s("max_payload_bytes"), value([](auto& w) { w.sint(-1); })}}),
       "invalid value: integer `-1`, expected u32"},
      {"boolean as 1", outbound({"require_provenance"}, {{s("require_provenance"), value([](auto& w) { w.uint(1); })}}),
       "invalid type: integer `1`, expected a boolean"},
      {"no provenance", outbound({"require_provenance"}), "missing field `require_provenance`"},
      {"neither list nor provenance", outbound({"allowed_callers", "require_provenance"}), "missing field `allowed_callers`"},
      {"calls twice", outbound({}, {{s("max_calls_per_minute"), value([](auto& w) { w.uint(1); })}}),
       "duplicate field `max_calls_per_minute`"},
      {"three elements", mp_policies([](auto& w) { w.array_header(3); w.array_header(0); w.uint(1); w.uint(2); }),
       "invalid length 3, expected struct OutboundPolicy with 4 elements"},
      {"five elements", mp_policies([](auto& w) { w.array_header(5); w.array_header(0); w.uint(1); w.uint(2); w.boolean(true); w.nil(); }),
       "array had incorrect length, expected 4"},
      {"empty bin", mp_policies([](auto& w) { w.bin(util::Bytes{}); }), "invalid length 0, expected struct OutboundPolicy with 4 elements"},
      {"bin", mp_policies([](auto& w) { w.bin(util::Bytes{1, 2, 3, 4}); }), "invalid type: integer `1`, expected a sequence"},
      {"a number", mp_policies([](auto& w) { w.uint(7); }), "invalid type: integer `7`, expected struct OutboundPolicy"},
  };
  for (const auto& c : cases) {
    auto read = record::from_msgpack<OutboundPolicy>(c.bytes);
    if (c.error == nullptr) {
      EXPECT_TRUE(read.has_value()) << c.name << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().message, c.error) << c.name;
    }
  }
  EXPECT_EQ(record::from_msgpack<OutboundPolicy>(outbound({}))->allowed_callers, std::vector<DID>{DID("d")});
  auto json_short = record::from_json<InboundPolicy>(R"([[],1,2])");
  ASSERT_FALSE(json_short.has_value());
  EXPECT_EQ(json_short.error().message.rfind("invalid length 3, expected struct InboundPolicy with 4 elements", 0), 0u);
  auto json_long = record::from_json<InboundPolicy>(R"([[],1,2,true,1])");
  ASSERT_FALSE(json_long.has_value());
  EXPECT_EQ(json_long.error().message.rfind("trailing characters", 0), 0u);
}

}  // namespace
