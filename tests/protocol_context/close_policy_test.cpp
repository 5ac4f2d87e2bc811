#include "protocol/context/close_policy.h"

#include <gtest/gtest.h>

#include "helpers.h"

namespace {

using namespace context_test;
using qor::protocol::context::close::ExtendWindow;
using qor::protocol::context::close::IncompleteVerificationPolicy;
using qor::protocol::context::close::Proceed;
using P = IncompleteVerificationPolicy;

TEST(IncompleteVerificationPolicy, DefaultIsProceed) { EXPECT_EQ(P{}, P{Proceed{}}); }

TEST(IncompleteVerificationPolicy, WrittenForms) {
  EXPECT_EQ(to_hex(P{Proceed{}}), s("Proceed"));
  EXPECT_EQ(to_hex(P{Proceed{}}, record::Form::Positional), s("Proceed"));
  // 32 bytes named, 18 positional.
  EXPECT_EQ(to_hex(P{ExtendWindow{3600}}), "81" + s("ExtendWindow") + "81" + s("duration_secs") + "cd0e10");
  EXPECT_EQ(to_hex(P{ExtendWindow{3600}}, record::Form::Positional), "81" + s("ExtendWindow") + "91cd0e10");
  EXPECT_EQ(*record::to_json_string(P{Proceed{}}), R"("Proceed")");
  EXPECT_EQ(*record::to_json_string(P{ExtendWindow{86400}}), R"({"ExtendWindow":{"duration_secs":86400}})");
}

TEST(IncompleteVerificationPolicy, MsgpackAcceptedForms) {
  struct Case {
    std::string hex;
    P want;
  } cases[] = {
      {s("Proceed"), P{Proceed{}}},
      {b("Proceed"), P{Proceed{}}},
      {"00", P{Proceed{}}},
      {"81" + s("Proceed") + "c0", P{Proceed{}}},
      {"8100c0", P{Proceed{}}},
      {"81" + s("ExtendWindow") + "81" + s("duration_secs") + "cd0e10", P{ExtendWindow{3600}}},
      {"81" + s("ExtendWindow") + "91cd0e10", P{ExtendWindow{3600}}},
      {"81" + b("ExtendWindow") + "81" + b("duration_secs") + "3c", P{ExtendWindow{60}}},
      {"8101" + std::string("81003c"), P{ExtendWindow{60}}},
      {"81" + s("ExtendWindow") + "c4010a", P{ExtendWindow{10}}},
      // unknown keys are skipped with their values
      {"81" + s("ExtendWindow") + "82" + s("duration_secs") + "3c" + s("other") + "92c0c3", P{ExtendWindow{60}}},
      // a signed encoding of a non-negative duration
      {"81" + s("ExtendWindow") + "91d3000000000000000a", P{ExtendWindow{10}}},
      {"81" + s("ExtendWindow") + "91cfffffffffffffffff", P{ExtendWindow{UINT64_MAX}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(mp_read<P>(c.hex), c.want);
  }
}

TEST(IncompleteVerificationPolicy, MsgpackRefusals) {
  const std::string ew = "81" + s("ExtendWindow");
  struct Case {
    std::string hex;
    std::string error;
  } cases[] = {
      {s("ExtendWindow"), "invalid type: unit variant, expected struct variant"},
      {"01", "invalid type: unit variant, expected struct variant"},
      {"02", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {s("proceed"), "unknown variant `proceed`, expected `Proceed` or `ExtendWindow`"},
      {"81" + s("Proceed") + "00", "wrong msgpack marker FixPos(0)"},
      {ew + "80", "missing field `duration_secs`"},
      {ew + "90", "invalid length 0, expected struct variant IncompleteVerificationPolicy::ExtendWindow with 1 element"},
      {ew + "92" + "0102", "array had incorrect length, expected 1"},
      {ew + "82" + s("duration_secs") + "01" + s("duration_secs") + "02", "duplicate field `duration_secs`"},
      {ew + "91ff", "invalid value: integer `-1`, expected u64"},
      {ew + "91" + s("x"), "wrong msgpack marker FixStr(1)"},
      {"82" + s("Proceed") + "c0" + s("Proceed") + "c0", "array had incorrect length, expected 2"},
      {"c0", "invalid type: unit value, expected variant identifier"},
      // a bin stands for the sequence of its bytes; bytes beyond the one
      // field are refused rather than dropped unseen
      {ew + "c4020509", "array had incorrect length, expected 1"},
      {ew + "c400", "invalid length 0, expected struct variant IncompleteVerificationPolicy::ExtendWindow with 1 element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto got = mp_error<P>(c.hex);
    EXPECT_EQ(got, c.error);
  }
}

TEST(IncompleteVerificationPolicy, RoundTripsInBothForms) {
  for (const P& p : {P{Proceed{}}, P{ExtendWindow{0}}, P{ExtendWindow{UINT64_MAX}}}) {
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      auto bytes = record::to_msgpack(p, {form});
      ASSERT_TRUE(bytes);
      EXPECT_EQ(record::from_msgpack<P>(*bytes).value(), p);
    }
    EXPECT_EQ(json_read<P>(*record::to_json_string(p)), p);
  }
}

TEST(IncompleteVerificationPolicy, Json) {
  EXPECT_EQ(json_read<P>(R"( "Proceed" )"), P{Proceed{}});
  EXPECT_EQ(json_read<P>(R"({"Proceed": null})"), P{Proceed{}});
  EXPECT_EQ(json_read<P>(R"({"ExtendWindow": [86400]})"), P{ExtendWindow{86400}});
  EXPECT_EQ(json_read<P>(R"({"ExtendWindow": {"x": [1], "duration_secs": 86400}})"), P{ExtendWindow{86400}});

  EXPECT_NE(json_error<P>(R"("ExtendWindow")"), "ok");
  EXPECT_NE(json_error<P>(R"("Other")"), "ok");
  EXPECT_NE(json_error<P>(R"({"ExtendWindow": {"duration_secs": -1}})"), "ok");
  EXPECT_NE(json_error<P>(R"({"ExtendWindow": {"duration_secs": 18446744073709551616}})"), "ok");
  EXPECT_NE(json_error<P>(R"({"ExtendWindow": {}})"), "ok");
  EXPECT_NE(json_error<P>(R"({"ExtendWindow": []})"), "ok");
  EXPECT_NE(json_error<P>(R"({"ExtendWindow": {"duration_secs": 1, "duration_secs": 2}})"), "ok");
  EXPECT_NE(json_error<P>(R"({"Proceed": null, "x": 1})"), "ok");
  for (const char* other : {"1", "null", "true", R"(["Proceed"])"}) {
    SCOPED_TRACE(other);
    EXPECT_NE(json_error<P>(other), "ok");
  }
  EXPECT_EQ(json_error<P>(R"({"ExtendWindow": {}})").rfind("missing field `duration_secs`", 0), 0u);
}

}  // namespace
