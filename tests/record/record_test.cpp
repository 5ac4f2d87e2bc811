#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "example_record.h"

namespace {

using example::Note;
using example::Provenance;

// MessagePack hex of a short string.
std::string s(std::string_view text) {
  util::Bytes b{static_cast<std::uint8_t>(0xA0 | text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return util::hex_encode(b);
}
util::Bytes hex(const std::string& h) { return *util::hex_decode(h); }

Provenance minimal_record() {
  Provenance p;
  p.source_context = "c";
  p.memory_scope = example::Scope::Full;
  return p;
}

Provenance full_record() {
  Provenance p;
  p.source_context = "ctx-1";
  p.source_type = example::SourceType::Summary;
  p.counterparties = {"did:dht:a", "not a did"};
  p.purpose = "research";
  p.discovery_method = example::Registry{{"reg"}};
  p.age = {3600, 999'999'999};
  p.memory_scope = example::Scope::Summary;
  p.chain_depth = 255;
  p.chain_path = std::vector<std::string>{"a", "b"};
  p.payment_amount = UINT64_MAX;
  p.payment_adapter = "ln";
  std::array<std::uint8_t, 32> id{};
  for (int i = 0; i < 32; ++i) id[i] = static_cast<std::uint8_t>(i * 8);
  p.payment_receipt_id = id;
  return p;
}

template <class T>
std::string encode(const T& v, record::WriteOptions o = {}) {
  auto b = record::to_msgpack(v, o);
  EXPECT_TRUE(b);
  return util::hex_encode(*b);
}

const record::WriteOptions POSITIONAL{record::Form::Positional};

TEST(RecordEncoding, IsByteExact) {
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"positional, every optional absent", encode(minimal_record(), POSITIONAL),
       "9ca163aa50657273697374656e7490c0a94f75744f6642616e64920000a446756c6c00c0c0c0c0"},
      {"named starts with a map of 12 and the first name", encode(minimal_record()).substr(0, 36),
       "8c" + s("source_context") + s("c")},
      {"nested record, named", encode(record::Duration{1, 2}), "82" + s("secs") + "01" + s("nanos") + "02"},
      {"nested record, positional", encode(record::Duration{300, 2}, POSITIONAL), "92cd012c02"},
      {"payload variant", encode(example::Discovery{example::Registry{{"r"}}}), "81" + s("Registry") + s("r")},
      {"unit variant", encode(example::Discovery{example::OutOfBand{}}), s("OutOfBand")},
      {"field left out when absent; bytes as array",
       encode(Note{"t", std::nullopt, {{"k", 300}}, {1, 200}}),
       "83" + s("text") + s("t") + s("counts") + "81" + s("k") + "cd012c" + s("blob") + "9201ccc8"},
      {"present optional written; bytes as bin", encode(Note{"t", "u", {}, {1, 200}}, {record::Form::Named, true}),
       "84" + s("text") + s("t") + s("upstream") + s("u") + s("counts") + "80" + s("blob") + "c40201c8"},
      {"32-byte array as array 16 of integers, small ones in one byte",
       encode(full_record().payment_receipt_id).substr(0, 14), "dc002000081018"},
      {"...and large ones as uint 8", encode(full_record().payment_receipt_id).substr(94), "ccf0ccf8"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(RecordEncoding, RoundTripsInEveryForm) {
  auto no_pay = full_record();
  no_pay.payment_amount.reset();
  no_pay.discovery_method = example::SharedContext{{""}};
  for (const auto& p : {minimal_record(), full_record(), no_pay}) {
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      for (bool bin : {false, true}) {
        auto bytes = record::to_msgpack(p, {form, bin});
        ASSERT_TRUE(bytes);
        auto back = record::from_msgpack<Provenance>(*bytes);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, p);
      }
    }
  }
  Note n{"x", "y", {{"a", 1}, {"b", 2}}, util::Bytes(300, 7)};
  for (auto form : {record::Form::Named, record::Form::Positional}) {
    auto back = record::from_msgpack<Note>(*record::to_msgpack(n, {form, true}));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, n);
  }
}

TEST(RecordEncoding, AcceptsEveryKeyingAndVariantForm) {
  auto age = [](const std::string& h) { return record::from_msgpack<record::Duration>(hex(h)); };
  const record::Duration want{5, 7};
  struct Case {
    const char* what;
    std::string hex;
  } keyings[] = {
      {"names", "82" + s("secs") + "05" + s("nanos") + "07"},
      {"names as bin", "82c404" + util::hex_encode(util::as_bytes("secs")) + "05c405" +
                           util::hex_encode(util::as_bytes("nanos")) + "07"},
      {"positions", "82000501cc07"},
      {"reordered, unknown name and position skipped with their values",
       "84" + s("nanos") + "07" + s("zzz") + "92c0c0" + "02" + "81a0a0" + s("secs") + "05"},
      {"positional", "920507"},
      {"signed encodings of small values", "92d005d10007"},
      {"bin as the array of its bytes", "c4020507"},
  };
  for (const auto& c : keyings) {
    auto r = age(c.hex);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    EXPECT_EQ(*r, want) << c.what;
  }
  // Nanoseconds of a second or more carry into the seconds.
  EXPECT_EQ(*age("9201ce3b9aca01"), (record::Duration{2, 1}));

  using example::Discovery;
  auto disc = [](const std::string& h) { return record::from_msgpack<Discovery>(hex(h)); };
  EXPECT_EQ(*disc(s("None")), Discovery{example::OutOfBand{}});
  EXPECT_EQ(*disc("81" + s("OutOfBand") + "c0"), Discovery{example::OutOfBand{}});
  EXPECT_EQ(*disc("02"), Discovery{example::OutOfBand{}});
  EXPECT_EQ(*disc("8101" + s("r")), Discovery{example::Registry{{"r"}}});
  EXPECT_EQ(*disc("81c408" + util::hex_encode(util::as_bytes("Registry")) + s("r")),
            Discovery{example::Registry{{"r"}}});
}

TEST(RecordEncoding, RefusesMalformedInputWithExactTexts) {
  using example::Discovery;
  auto prov_err = [](const std::string& h) {
    auto r = record::from_msgpack<Provenance>(hex(h));
    return r ? std::string("(accepted)") : r.error().message;
  };
  auto age_err = [](const std::string& h) {
    auto r = record::from_msgpack<record::Duration>(hex(h));
    return r ? std::string("(accepted)") : r.error().message;
  };
  auto disc_err = [](const std::string& h) {
    auto r = record::from_msgpack<Discovery>(hex(h));
    return r ? std::string("(accepted)") : r.error().message;
  };
  auto note_err = [](const std::string& h) {
    auto r = record::from_msgpack<Note>(hex(h));
    return r ? std::string("(accepted)") : r.error().message;
  };
  std::string worked = encode(minimal_record(), POSITIONAL);
  std::string deep;
  for (int i = 0; i < 1030; ++i) deep += "91";
  deep += "00";
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  } cases[] = {
      {"a string for a record", prov_err(s("abc")), "invalid type: string \"abc\", expected struct Provenance"},
      {"nil for a record", prov_err("c0"), "invalid type: unit value, expected struct Provenance"},
      {"integer for a record", prov_err("2a"), "invalid type: integer `42`, expected struct Provenance"},
      {"empty input", prov_err(""), "IO error while reading marker: failed to fill whole buffer"},
      {"truncated record", prov_err(worked.substr(0, 30)), "IO error while reading marker: failed to fill whole buffer"},
      {"truncated inside a string", prov_err("9ca563"), "IO error while reading data: failed to fill whole buffer"},
      {"11 elements", prov_err("9b" + worked.substr(2, worked.size() - 4)),
       "invalid length 11, expected struct Provenance with 12 elements"},
      {"13 elements", prov_err("9d" + worked.substr(2) + "c0"), "array had incorrect length, expected 12"},
      {"one-element expectation", age_err("9105"), "invalid length 1, expected struct Duration with 2 elements"},
      {"missing field", age_err("81" + s("secs") + "05"), "missing field `nanos`"},
      {"first missing in declared order", age_err("80"), "missing field `secs`"},
      {"repeated field, equal values", age_err("82" + s("secs") + "05" + s("secs") + "05"), "duplicate field `secs`"},
      {"repeated by name and position", age_err("8200050005"), "duplicate field `secs`"},
      {"key in a signed encoding", age_err("82d00005d00107"), "invalid type: integer `0`, expected field identifier"},
      {"nil key", age_err("81c005"), "invalid type: unit value, expected field identifier"},
      {"value above the width", age_err("9205cf0000000100000000"), "invalid value: integer `4294967296`, expected u32"},
      {"negative value", age_err("92ff05"), "invalid value: integer `-1`, expected u64"},
      {"float for an integer", age_err("92cb3ff800000000000005"), "invalid type: floating point `1.5`, expected u64"},
      {"nil for an integer", age_err("92c005"), "invalid type: unit value, expected u64"},
      {"string for an integer", age_err("92a13105"), "wrong msgpack marker FixStr(1)"},
      {"nanos carry past the largest second", age_err("92cfffffffffffffffffce3b9aca00"), "overflow deserializing Duration"},
      {"unknown variant", disc_err(s("Elsewhere")),
       "unknown variant `Elsewhere`, expected one of `SharedContext`, `Registry`, `None`, `OutOfBand`"},
      {"variant index out of range", disc_err("03"), "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"variant index in a signed encoding", disc_err("d001"), "invalid type: integer `1`, expected variant identifier"},
      {"payload variant named bare", disc_err(s("Registry")), "invalid type: unit variant, expected newtype variant"},
      {"map of two entries for a variant", disc_err("82" + s("Registry") + s("a") + s("None") + "c0"),
       "array had incorrect length, expected 2"},
      {"nil for a variant", disc_err("c0"), "invalid type: unit value, expected variant identifier"},
      {"unit variant carrying a value", disc_err("81" + s("None") + "01"), "wrong msgpack marker FixPos(1)"},
      {"payload of the wrong type", disc_err("81" + s("Registry") + "01"), "invalid type: integer `1`, expected a string"},
      {"unit enum unknown", prov_err("81" + s("source_type") + s("Nope")),
       "unknown variant `Nope`, expected one of `Persistent`, `Ephemeral`, `Summary`"},
      {"amount in a signed encoding", prov_err("81" + s("payment_amount") + "d001"),
       "invalid type: integer `1`, expected an amount"},
      {"u8 above 255", prov_err("81" + s("chain_depth") + "cd0100"), "invalid value: integer `256`, expected u8"},
      {"fixed array too short", prov_err("81" + s("payment_receipt_id") + "9f" + std::string(30, '0')),
       "invalid length 15, expected an array of length 32"},
      {"fixed array too long", prov_err("81" + s("payment_receipt_id") + "dc0021" + std::string(66, '0')),
       "array had incorrect length, expected 32"},
      {"fixed array from a shorter bin", prov_err("81" + s("payment_receipt_id") + "c41f" + std::string(62, '0')),
       "invalid length 31, expected an array of length 32"},
      {"fixed array from a longer bin", prov_err("81" + s("payment_receipt_id") + "c421" + std::string(66, '0')),
       "array had incorrect length, expected 32"},
      {"byte above 255", prov_err("81" + s("payment_receipt_id") + "dc0020cd0100"), "invalid value: integer `256`, expected u8"},
      {"string not UTF-8", prov_err("81" + s("source_context") + "a2fffe"),
       "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"bin not UTF-8 for a string", prov_err("81" + s("source_context") + "c401ff"),
       "invalid value: byte array, expected a string"},
      {"sequence expected", prov_err("81" + s("counterparties") + s("x")), "invalid type: string \"x\", expected a sequence"},
      {"array 32 declaring 4 billion strings", prov_err("81" + s("counterparties") + "ddffffffff"),
       "IO error while reading marker: failed to fill whole buffer"},
      {"str 32 declaring 4 GiB", prov_err("81" + s("source_context") + "dbffffffff"),
       "IO error while reading data: failed to fill whole buffer"},
      {"bin 32 declaring 4 GiB", note_err("81" + s("blob") + "c6fffffff0"),
       "IO error while reading data: failed to fill whole buffer"},
      {"map expected", note_err("81" + s("counts") + "90"), "invalid type: sequence, expected a map"},
      {"nesting beyond the limit under an unknown key", prov_err("81" + s("x") + deep), "depth limit exceeded"},
      {"reserved marker", prov_err("81" + s("purpose") + "c1"), "wrong msgpack marker Reserved"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(RecordEncoding, MissingOptionalFieldsReadAsAbsent) {
  std::string only_required = "87" + s("source_context") + s("c") + s("source_type") + s("Persistent") +
                              s("counterparties") + "90" + s("discovery_method") + s("OutOfBand") +
                              s("age") + "920000" + s("memory_scope") + s("Full") + s("chain_depth") + "00";
  auto r = record::from_msgpack<Provenance>(hex(only_required));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, minimal_record());
  // nil stands for absent as well; a field left out of the writing reads back absent.
  auto n = record::from_msgpack<Note>(hex("83" + s("text") + s("t") + s("counts") + "80" + s("blob") + "90"));
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_FALSE(n->upstream);
}

// A field left out when absent can only be left out by name: in the
// positional form the later fields would move up into its place.
TEST(RecordEncoding, AbsentSkippableFieldKeepsItsPositionAsNil) {
  Note n{"x", std::nullopt, {{"a", 1}}, util::Bytes{7}};
  auto positional = record::to_msgpack(n, {record::Form::Positional, true});
  ASSERT_TRUE(positional);
  EXPECT_EQ(util::hex_encode(*positional), "94" + s("x") + "c0" + "81" + s("a") + "01" + "c40107");
  auto named = record::to_msgpack(n, {record::Form::Named, true});
  ASSERT_TRUE(named);
  EXPECT_EQ(util::hex_encode(*named), "83" + s("text") + s("x") + s("counts") + "81" + s("a") + "01" + s("blob") + "c40107");
  for (const auto& bytes : {*positional, *named}) {
    auto back = record::from_msgpack<Note>(bytes);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, n);
  }
}

TEST(RecordEncoding, TrailingBytesAreIgnoredUnlessRefused) {
  auto bytes = hex("9205070000");
  EXPECT_TRUE(record::from_msgpack<record::Duration>(bytes));
  auto strict = record::from_msgpack<record::Duration>(bytes, {.allow_trailing = false});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind, record::ErrorKind::Trailing);
}

TEST(RecordEncoding, WritesCompactJsonInDeclaredOrder) {
  EXPECT_EQ(*record::to_json_string(minimal_record()),
            R"({"source_context":"c","source_type":"Persistent","counterparties":[],"purpose":null,)"
            R"("discovery_method":"OutOfBand","age":{"secs":0,"nanos":0},"memory_scope":"Full",)"
            R"("chain_depth":0,"chain_path":null,"payment_amount":null,"payment_adapter":null,)"
            R"("payment_receipt_id":null})");
  auto j = *record::to_json_value(full_record());
  EXPECT_EQ(j["discovery_method"].dump(), R"({"Registry":"reg"})");
  EXPECT_EQ(j["payment_amount"], "18446744073709551615");
  EXPECT_EQ(j["payment_receipt_id"].size(), 32u);
  EXPECT_EQ(*record::to_json_string(Note{"t", std::nullopt, {{"k", 1}}, {1, 2}}),
            R"({"text":"t","counts":{"k":1},"blob":[1,2]})");
}

}  // namespace
