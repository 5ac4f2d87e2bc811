// The reading rules a record may declare (record::Rules) and the unknown
// entries it may keep.
#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "record/record.h"

namespace {

// A record that keeps what it does not know, reads names only and takes its
// own defaults.
struct Kept {
  std::uint16_t version = 7;
  std::string id;
  record::UnknownEntries extra;
  bool operator==(const Kept&) const = default;

  static constexpr std::string_view record_name = "Kept";
  static constexpr record::Rules rules() { return {.names_only = true, .map_only = true, .record_defaults = true}; }
  static constexpr auto unknown_entries = &Kept::extra;
  static constexpr auto fields() {
    return std::tuple{record::field("version", &Kept::version, record::DEFAULT), record::field("id", &Kept::id)};
  }
};

// A record that refuses names and positions it does not know.
struct Strict {
  std::string a;
  std::uint8_t b = 0;
  std::uint8_t c = 0;
  static constexpr std::string_view record_name = "Strict";
  static constexpr record::Rules rules() { return {.refuse_unknown = true}; }
  static constexpr auto fields() {
    return std::tuple{record::field("a", &Strict::a), record::field("b", &Strict::b),
                      record::field("c", &Strict::c, record::DEFAULT)};
  }
};

// A DEFAULT field in the middle: an array may stop before it only when every
// later field may be left out too.
struct Middle {
  std::uint8_t a = 0;
  std::uint8_t b = 9;
  std::uint8_t c = 0;
  static constexpr std::string_view record_name = "Middle";
  static constexpr record::Rules rules() { return {.record_defaults = true}; }
  static constexpr auto fields() {
    return std::tuple{record::field("a", &Middle::a), record::field("b", &Middle::b, record::DEFAULT),
                      record::field("c", &Middle::c)};
  }
};

util::Bytes decoded_hex(const std::string& h) { return *util::hex_decode(h); }
template <class T>
std::string error_of(const std::string& h) {
  auto r = record::from_msgpack<T>(decoded_hex(h));
  return r ? std::string("<ok>") : r.error().message;
}

TEST(RecordRules, UnknownEntriesAreKeptAndWrittenBackAfterTheFields) {
  // {"x": 1, "id": "i", "y": [2], "x": 3}: "x" keeps its first place and last value.
  auto k = record::from_msgpack<Kept>(decoded_hex("84a17801a26964a169a1799102a17803"));
  ASSERT_TRUE(k) << k.error().message;
  EXPECT_EQ(k->version, 7);  // left out: the record's own default, not 0
  EXPECT_EQ(k->id, "i");
  ASSERT_EQ(k->extra.size(), 2u);
  EXPECT_EQ(k->extra[0].first, "x");
  EXPECT_EQ(k->extra[1].first, "y");
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(*k)), "84a776657273696f6e07a26964a169a17803a1799102");
  EXPECT_EQ(*record::from_msgpack<Kept>(*record::to_msgpack(*k)), *k);
  // JSON keeps them too.
  auto j = record::from_json<Kept>(R"({"id":"i","z":{"q":true}})");
  ASSERT_TRUE(j) << j.error().message;
  EXPECT_EQ(*record::to_json_string(*j), R"({"version":7,"id":"i","z":{"q":true}})");
}

TEST(RecordRules, RefusalsUseTheSharedTexts) {
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  } cases[] = {
      {"position under names_only", error_of<Kept>("8101a169"), "invalid type: integer `1`, expected field identifier"},
      {"array under map_only", error_of<Kept>("91a169"), "invalid type: sequence, expected struct Kept"},
      {"unknown key that is no UTF-8", error_of<Kept>("82a26964a169c401ff01"),
       "invalid type: byte array, expected a string key"},
      {"extension type in an unknown entry", error_of<Kept>("82a26964a169a178d40100"),
       "extension types are not accepted in unknown fields"},
      {"unknown name", error_of<Strict>("82a161a178a17101"), "unknown field `q`, expected one of `a`, `b`, `c`"},
      {"unknown position", error_of<Strict>("820aa178"), "invalid value: integer `10`, expected field index 0 <= i < 3"},
      {"missing field", error_of<Strict>("81a161a178"), "missing field `b`"},
      {"short array names the first position missing", error_of<Middle>("9101"),
       "invalid length 2, expected struct Middle with 3 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  auto j = record::from_json<Strict>(R"({"a":"x","q":1})");
  ASSERT_FALSE(j);
  EXPECT_TRUE(j.error().message.starts_with("unknown field `q`, expected one of `a`, `b`, `c` at line 1 column "))
      << j.error().message;
}

TEST(RecordRules, LeftOutFieldsTakeTheRecordsDefaults) {
  auto m = record::from_json<Middle>(R"({"a":1,"c":3})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->b, 9);
  auto s = record::from_msgpack<Strict>(decoded_hex("92a17802"));  // ["x", 2]: c left out of the array
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->c, 0);
}

}  // namespace
