#include <gtest/gtest.h>

#include "fixtures.h"
#include "msgpack/value.h"

namespace {

using namespace context_params_test;
using record::Form;

std::string to_hex(const ContextParams& p, Form form) { return util::hex_encode(record::to_msgpack(p, {form}).value()); }

// The record read from hex, or its error text.
record::Result<ContextParams> read_hex(const std::string& hex) {
  return record::from_msgpack<ContextParams>(util::hex_decode(hex).value());
}
std::string error_of_msgpack_form(const std::string& hex) {
  auto r = read_hex(hex);
  return r ? "ok" : r.error().message;
}

std::string pre_join_policy_positional() {
  std::string out = "98";
  for (int i = 0; i < 8; ++i) out += str("PreJoin");
  return out;
}

TEST(ContextParamsMsgpack, BareRecordBytesInBothForms) {
  // Positional: every field in order, the ten empty optionals as nil.
  std::string tail = "c0" + pre_join_policy_positional() + "c0" + "c2" + "c0c0c0" + str("Redacted") + "90" + "90" +
                     str("Proceed") + "c0" + "c0" + "90" + "91c2" + "c0";
  std::string positional = "dc001a";
  for (const auto& v : first_ten_values()) positional += v;
  EXPECT_EQ(to_hex(bare(), Form::Positional), positional + tail);

  const std::string named = to_hex(bare(), Form::Named);
  EXPECT_EQ(named.substr(0, 6 + 10 + 20), "de001a" + str("mode") + str("Encrypted"));
  // The consequence config's key is 33 bytes: str 8.
  EXPECT_NE(named.find("d921" + util::hex_encode(util::Bytes{'a', 'l', 'l', 'o', 'w'})), std::string::npos);
  EXPECT_EQ(read_hex(named).value(), bare());
  EXPECT_EQ(read_hex(positional + tail).value(), bare());
}

TEST(ContextParamsMsgpack, EveryFieldSurvivesEitherFormAndCopiesShareNothing) {
  const ContextParams p = full();
  for (Form form : {Form::Named, Form::Positional}) {
    auto back = read_hex(to_hex(p, form));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, p);
  }
  EXPECT_NE(p, bare());

  ContextParams copy = p;
  copy.ceiling.clear();
  copy.roles[0].capabilities.clear();
  copy.economic_policy->cost_schedule.per_outlet_call.reset();
  EXPECT_EQ(p.ceiling.size(), 3u);
  EXPECT_EQ(p.roles[0].capabilities.size(), 2u);
  EXPECT_TRUE(p.economic_policy->cost_schedule.per_outlet_call);
  EXPECT_EQ(p, full());

  // (1, 0) and none both mean version 1.0, but are different values.
  ContextParams v10 = bare();
  v10.min_protocol_version = ProtocolVersion{1, 0};
  EXPECT_NE(v10, bare());
}

TEST(ContextParamsMsgpack, MapEntriesInAnyOrderAndByPosition) {
  Entries reversed = required_entries();
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(read_hex(map_of(reversed)).value(), bare());

  // Positions 0..25 name fields; 8 is governance, 13 discoverable.
  Entries by_position = required_entries();
  by_position[7].first = "08";
  by_position.push_back({"0d", "c3"});
  ContextParams want = bare();
  want.discoverable = true;
  EXPECT_EQ(read_hex(map_of(by_position)).value(), want);

  // Every field of the full record, named in reverse order.
  const util::Bytes named = record::to_msgpack(full()).value();
  msgpack::Reader reader(named);
  msgpack::Value value = reader.read_value().value();
  auto& entries = std::get<msgpack::Map>(value.v);
  ASSERT_EQ(entries.size(), 26u);
  std::reverse(entries.begin(), entries.end());
  msgpack::Writer writer;
  msgpack::write_value(writer, value);
  auto decoded = record::from_msgpack<ContextParams>(writer.take());
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(*decoded, full());
}

TEST(ContextParamsMsgpack, MapKeyRules) {
  auto without = [](std::string_view name) {
    Entries e = required_entries();
    std::erase_if(e, [&](const auto& kv) { return kv.first == str(name); });
    return e;
  };
  auto plus = [](Entries e, std::string k, std::string v) {
    e.push_back({std::move(k), std::move(v)});
    return e;
  };
  Entries no_ceiling_nor_governance = without("ceiling");
  no_ceiling_nor_governance.pop_back();  // governance
  const struct {
    std::string hex;
    std::string error;
  } cases[] = {
      {"80", "missing field `mode`"},
      {map_of(no_ceiling_nor_governance), "missing field `ceiling`"},
      {map_of(without("memory_scope")), "missing field `memory_scope`"},
      // Repeated by name or by position, even with equal values, before anything is missing.
      {map_of(plus(required_entries(), str("mode"), str("Encrypted"))), "duplicate field `mode`"},
      {map_of(plus(without("governance"), "00", str("Encrypted"))), "duplicate field `mode`"},
      {map_of(plus(required_entries(), "19", "c0")), "ok"},  // 25: sybil_policy
      // Unknown names and positions are skipped with their values.
      {map_of(plus(without("mode"), "1a", str("Encrypted"))), "missing field `mode`"},
      {map_of(plus(without("mode"), str("Mode"), str("Encrypted"))), "missing field `mode`"},
      {map_of(plus(without("mode"), str("mode "), "81a178c0")), "missing field `mode`"},
      {map_of(plus(required_entries(), str("extra"), "92c0c0")), "ok"},
      // A key of another kind.
      {map_of(plus(required_entries(), "c0", "c0")), "invalid type: unit value, expected field identifier"},
      {map_of(plus(required_entries(), "ff", "c0")), "invalid type: integer `-1`, expected field identifier"},
      // A field's own reader refuses its value.
      {map_of(plus(required_entries(), str("discoverable"), "01")), "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of_msgpack_form(c.hex), c.error) << c.hex;
}

TEST(ContextParamsMsgpack, ArrayLengths) {
  auto values = first_ten_values();
  EXPECT_EQ(read_hex(array_of(values)).value(), bare());

  auto nine = values;
  nine.pop_back();
  EXPECT_EQ(error_of_msgpack_form(array_of(nine)), "invalid length 9, expected struct ContextParams with 26 elements");
  EXPECT_EQ(error_of_msgpack_form("90"), "invalid length 0, expected struct ContextParams with 26 elements");

  // Eleven values: the economic policy given, the rest at their defaults.
  auto eleven = values;
  eleven.push_back("c0");
  EXPECT_EQ(read_hex(array_of(eleven)).value(), bare());

  std::string all = to_hex(bare(), Form::Positional);
  std::string longer = "dc001b" + all.substr(6) + "c0";
  EXPECT_EQ(error_of_msgpack_form(longer), "array had incorrect length, expected 26");

  // A TTL of nil in position 7 is none; a TTL given there is read.
  auto with_ttl = values;
  with_ttl[6] = "92" + byte(5) + "ce59682f00";  // [5, 1_500_000_000]
  EXPECT_EQ(read_hex(array_of(with_ttl)).value().ttl, (Duration{6, 500'000'000}));

  // A bin is the array of its bytes: never a record.
  EXPECT_EQ(error_of_msgpack_form("c400"), "invalid length 0, expected struct ContextParams with 26 elements");
  EXPECT_EQ(error_of_msgpack_form("c40100"), "invalid type: integer `0`, expected enum ContextMode");
  EXPECT_EQ(error_of_msgpack_form("c0"), "invalid type: unit value, expected struct ContextParams");
  EXPECT_EQ(error_of_msgpack_form(str("x")), "invalid type: string \"x\", expected struct ContextParams");
}

TEST(ContextParamsMsgpack, FieldValueRules) {
  auto with = [](std::string_view name, std::string value) {
    Entries e = required_entries();
    e.push_back({str(name), std::move(value)});
    return map_of(e);
  };
  const struct {
    std::string_view field;
    std::string value;
    std::string error;
  } cases[] = {
      {"max_chain_depth", "ccff", "ok"},
      {"max_chain_depth", "cd0100", "invalid value: integer `256`, expected u8"},
      {"max_chain_depth", "ff", "invalid value: integer `-1`, expected u8"},
      {"max_chain_depth", "d005", "ok"},  // a signed encoding of a value in range
      {"max_chain_depth", "ca3f800000", "invalid type: floating point `1.0`, expected u8"},
      {"session_cap", "ceffffffff", "ok"},
      {"session_cap", "cf0000000100000000", "invalid value: integer `4294967296`, expected u32"},
      {"min_protocol_version", "920102", "ok"},
      {"min_protocol_version", "9101", "invalid length 1, expected a tuple of size 2"},
      {"min_protocol_version", "93010203", "array had incorrect length, expected 2"},
      {"min_protocol_version", "c4020102", "ok"},
      {"min_protocol_version", "c40101", "invalid length 1, expected a tuple of size 2"},
      // Bytes past the version are refused, not dropped unseen.
      {"min_protocol_version", "c403010203", "array had incorrect length, expected 2"},
      {"ttl", "82" + str("secs") + "05" + str("nanos") + "ce59682f00", "ok"},
      {"ttl", "81" + str("secs") + "05", "missing field `nanos`"},
      {"ttl", "83" + str("secs") + "05" + str("nanos") + "00" + str("x") + "00",
       "unknown field `x`, expected `secs` or `nanos`"},
      {"ttl", "82" + str("secs") + "05" + str("secs") + "05", "duplicate field `secs`"},
      {"ttl", "9105", "invalid length 1, expected struct Duration with 2 elements"},
      {"ttl", "92cfffffffffffffffffce3b9aca00", "overflow deserializing Duration"},
      {"discoverable", "c0", "invalid type: unit value, expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of_msgpack_form(with(c.field, c.value)), c.error) << c.field << " " << c.value;

  auto p = read_hex(with("min_protocol_version", "c4020102")).value();
  EXPECT_EQ(p.min_protocol_version, (ProtocolVersion{1, 2}));
  p = read_hex(with("ttl", "82" + str("secs") + "05" + str("nanos") + "ce59682f00")).value();
  EXPECT_EQ(p.ttl, (Duration{6, 500'000'000}));
}

TEST(ContextParamsMsgpack, TruncatedInput) {
  const std::string hex = to_hex(full(), Form::Named);
  for (std::size_t cut : {2ul, 6ul, 20ul, hex.size() / 4 * 2, hex.size() - 2}) {
    auto r = read_hex(hex.substr(0, cut));
    ASSERT_FALSE(r) << cut;
    EXPECT_EQ(r.error().message.rfind("IO error while reading", 0), 0u) << r.error().message;
  }
  EXPECT_EQ(error_of_msgpack_form("c1"), "wrong msgpack marker Reserved");
}

}  // namespace

namespace {

// Records read inside a larger value leave the reader just after themselves,
// whichever form they take and however many fields they leave out.
TEST(ContextParamsNested, ReadersStopAfterTheRecord) {
  ContextParams with_ttl = bare();
  with_ttl.ttl = Duration{5, 0};
  const std::vector<ContextParams> want = {bare(), full(), with_ttl};

  std::string mp = "93" + array_of(first_ten_values()) + util::hex_encode(record::to_msgpack(full()).value());
  Entries e = required_entries();
  e.push_back({str("ttl"), "920500"});
  mp += map_of(e);
  auto read = record::from_msgpack<std::vector<ContextParams>>(util::hex_decode(mp).value());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, want);

  const std::string json = R"([["Encrypted",[],"Immutable","NoPromotion",[],[],null,"Full","SingleAdmin",null],)" +
                           to_json_text(full()).value() + "," + json_with(R"("ttl":[5,0])") + "]";
  auto from_text = record::from_json<std::vector<ContextParams>>(json);
  ASSERT_TRUE(from_text) << from_text.error().message;
  EXPECT_EQ(*from_text, want);
}

}  // namespace
