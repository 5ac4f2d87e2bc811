#include "protocol/codec/field_codecs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "bytes/hex.h"

namespace {

namespace fc = qor::protocol::field_codecs;

util::Bytes hex(const std::string& h) { return *util::hex_decode(h); }
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}
// MessagePack bin of n bytes of 0x61, in its shortest form.
std::string bin_hex(std::size_t n) {
  msgpack::Writer w;
  w.bin(util::Bytes(n, 0x61));
  return util::hex_encode(w.bytes());
}
std::string str_hex(const std::string& s) {
  msgpack::Writer w;
  w.str(s);
  return util::hex_encode(w.bytes());
}

// Reads one value with codec C; "ok" or the error text.
template <class C, class T>
std::string read_msgpack(const std::string& h, T* out = nullptr) {
  auto bytes = hex(h);
  msgpack::Reader r(bytes);
  T v{};
  auto s = C::read(r, v);
  if (!s) return s.error().message;
  if (out) *out = std::move(v);
  return "ok";
}
template <class C, class T>
std::string read_json(const std::string& text, T* out = nullptr) {
  jsonio::Reader r(text);
  T v{};
  auto s = C::read_json(r, v);
  if (!s) return s.error().message;
  if (out) *out = std::move(v);
  return "ok";
}

using A16 = std::array<std::uint8_t, 16>;
using A32 = std::array<std::uint8_t, 32>;
using A48 = std::array<std::uint8_t, 48>;
using A64 = std::array<std::uint8_t, 64>;

TEST(FixedWidthCodecs, ReadAnyByteStringAndCheckTheWidth) {
  std::string ints16;
  for (int i = 0; i < 16; ++i) ints16 += "61";
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  } cases[] = {
      {"hash from bin", read_msgpack<fc::hash_32_codec, A32>(bin_hex(32)), "ok"},
      {"hash from empty bin", read_msgpack<fc::hash_32_codec, A32>(bin_hex(0)), "expected 32-byte hash, got 0 bytes"},
      {"signature from 63 bytes", read_msgpack<fc::signature_64_codec, A64>(bin_hex(63)),
       "expected 64-byte signature, got 63 bytes"},
      {"nonce from an array of integers", read_msgpack<fc::nonce_16_codec, A16>("dc0010" + ints16), "ok"},
      {"nonce from the text of 16 characters", read_msgpack<fc::nonce_16_codec, A16>(str_hex("aaaaaaaaaaaaaaaa")), "ok"},
      {"hex text is never decoded", read_msgpack<fc::hash_32_codec, A32>(str_hex(repeat("ab", 32))),
       "expected 32-byte hash, got 64 bytes"},
      {"public key from nil", read_msgpack<fc::pubkey_32_codec, A32>("c0"), "invalid type: unit value, expected byte array"},
      {"element above 255", read_msgpack<fc::pubkey_32_codec, A32>("91cd0100"), "invalid value: integer `256`, expected u8"},
      {"sealed key 47 bytes", read_msgpack<fc::hpke_sealed_48_codec, A48>(bin_hex(47)),
       "expected 48-byte HPKE sealed key, got 47 bytes"},
      {"array declaring 4 billion elements", read_msgpack<fc::hash_32_codec, A32>("ddffffffff00"),
       "IO error while reading marker: failed to fill whole buffer"},
      {"JSON text of 16 characters", read_json<fc::nonce_16_codec, A16>("\"aaaaaaaaaaaaaaaa\""), "ok"},
      {"JSON array of 15", read_json<fc::nonce_16_codec, A16>("[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]"),
       "expected 16-byte nonce, got 15 bytes"},
      {"JSON number", read_json<fc::nonce_16_codec, A16>("7"), "invalid type: integer `7`, expected byte array"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  A16 from_text{}, from_array{};
  read_json<fc::nonce_16_codec>("\"aaaaaaaaaaaaaaaa\"", &from_text);
  read_json<fc::nonce_16_codec>("[97,97,97,97,97,97,97,97,97,97,97,97,97,97,97,97]", &from_array);
  EXPECT_EQ(from_text, from_array);
}

TEST(FixedWidthCodecs, WriteBin8AndJsonArrays) {
  auto write = [](auto codec, const auto& v) {
    msgpack::Writer w;
    decltype(codec)::write(w, v, {});
    return util::hex_encode(util::ByteView(w.bytes()).first(2));
  };
  EXPECT_EQ(write(fc::nonce_16_codec{}, A16{}), "c410");
  EXPECT_EQ(write(fc::hash_32_codec{}, A32{}), "c420");
  EXPECT_EQ(write(fc::hpke_sealed_48_codec{}, A48{}), "c430");
  EXPECT_EQ(write(fc::signature_64_codec{}, A64{}), "c440");
  A16 n{};
  n[0] = 255;
  EXPECT_EQ(fc::nonce_16_codec::to_json(n).dump(), "[255,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]");
}

TEST(BoundedCodecs, RefuseOversizedValuesBeforeAllocating) {
  const std::size_t L = fc::MAX_BOUNDED_BYTES;
  auto json_array = [](std::size_t n) { return "[" + repeat("1,", n - 1) + "1]"; };
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"bin at the limit", read_msgpack<fc::bounded_bytes_codec, util::Bytes>(bin_hex(L)), "ok"},
      {"bin past the limit", read_msgpack<fc::bounded_bytes_codec, util::Bytes>(bin_hex(L + 1)),
       "binary field exceeds 524288 byte limit (got 524289 bytes)"},
      {"array declaring 600000 elements, none present", read_msgpack<fc::bounded_bytes_codec, util::Bytes>("dd000927c0"),
       "binary field exceeds 524288 byte limit (declared 600000 bytes)"},
      {"JSON array at the limit", read_json<fc::bounded_bytes_codec, util::Bytes>(json_array(L)), "ok"},
      {"JSON array past the limit", read_json<fc::bounded_bytes_codec, util::Bytes>(json_array(L + 1)),
       "binary field exceeds 524288 byte limit"},
      {"JSON string past the limit", read_json<fc::bounded_bytes_codec, util::Bytes>("\"" + std::string(L + 1, 'a') + "\""),
       "binary field exceeds 524288 byte limit (got 524289 bytes)"},
      {"text str", read_msgpack<fc::bounded_bytes_codec, util::Bytes>(str_hex("abc")),
       "invalid type: string \"abc\", expected binary data up to 524288 bytes"},
      {"str that is no text", read_msgpack<fc::bounded_bytes_codec, util::Bytes>("a2fffe"), "ok"},
      {"integer", read_msgpack<fc::bounded_bytes_codec, util::Bytes>("05"),
       "invalid type: integer `5`, expected binary data up to 524288 bytes"},
      {"text at the limit", read_msgpack<fc::bounded_string_codec, std::string>(str_hex(std::string(1024, 'x'))), "ok"},
      {"text past the limit", read_msgpack<fc::bounded_string_codec, std::string>(str_hex(std::string(1025, 'x'))),
       "string field exceeds 1024 byte limit (got 1025 bytes)"},
      {"400 three-byte characters", read_msgpack<fc::bounded_string_codec, std::string>(str_hex(repeat("\xE2\x82\xAC", 400))),
       "string field exceeds 1024 byte limit (got 1200 bytes)"},
      {"JSON text past the limit", read_json<fc::bounded_string_codec, std::string>("\"" + std::string(1025, 'x') + "\""),
       "string field exceeds 1024 byte limit (got 1025 bytes)"},
      {"bin for a text", read_msgpack<fc::bounded_string_codec, std::string>("c40161"),
       "invalid type: byte array, expected a string up to 1024 bytes"},
      {"optional text: nil", read_msgpack<fc::bounded_string_opt_codec, std::optional<std::string>>("c0"), "ok"},
      {"optional text past the limit", read_msgpack<fc::bounded_string_opt_codec, std::optional<std::string>>(str_hex(std::string(1025, 'x'))),
       "string field exceeds 1024 byte limit (got 1025 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  msgpack::Value declared{msgpack::Array(600000, msgpack::Value(1))};
  util::Bytes out;
  EXPECT_EQ(fc::bounded_bytes_codec::from_value(declared, out).error().message,
            "binary field exceeds 524288 byte limit (declared 600000 bytes)");
  EXPECT_TRUE(fc::bounded_bytes_codec::from_value(msgpack::Value(util::Bytes{1, 2}), out));
  EXPECT_EQ(out, (util::Bytes{1, 2}));
}

struct Envelope {
  std::string context_id;
  std::optional<std::string> upstream_hash;
  util::Bytes payload;
  A64 signature{};
  static constexpr std::string_view record_name = "Envelope";
  static constexpr auto fields() {
    return std::tuple{
        record::field("context_id", &Envelope::context_id, fc::bounded_string_codec{}),
        record::field("upstream_hash", &Envelope::upstream_hash, fc::bounded_string_opt_codec{}, record::SKIP_IF_ABSENT),
        record::field("payload", &Envelope::payload, fc::bounded_bytes_codec{}),
        record::field("signature", &Envelope::signature, fc::signature_64_codec{}),
    };
  }
  friend bool operator==(const Envelope&, const Envelope&) = default;
};

TEST(BoundedCodecs, WritersRefuseWhatReadersWouldRefuse) {
  Envelope ok{"ctx", std::nullopt, util::Bytes(fc::MAX_BOUNDED_BYTES, 1), {}};
  auto bytes = record::to_msgpack(ok);
  ASSERT_TRUE(bytes);
  EXPECT_EQ((*bytes)[0], 0x83);  // the absent optional text is left out
  EXPECT_EQ(*record::from_msgpack<Envelope>(*bytes), ok);

  Envelope big_payload = ok;
  big_payload.payload.push_back(1);
  auto refused = record::to_msgpack(big_payload);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "binary field exceeds 524288 byte limit (got 524289 bytes)");
  EXPECT_EQ(record::to_json_string(big_payload).error().message,
            "binary field exceeds 524288 byte limit (got 524289 bytes)");

  Envelope long_text = ok;
  long_text.payload.clear();
  long_text.upstream_hash = std::string(1025, 'u');
  EXPECT_EQ(record::to_msgpack(long_text).error().message, "string field exceeds 1024 byte limit (got 1025 bytes)");
  long_text.upstream_hash.reset();
  long_text.context_id = std::string(1025, 'c');
  EXPECT_EQ(record::to_msgpack(long_text, {record::Form::Positional}).error().message,
            "string field exceeds 1024 byte limit (got 1025 bytes)");
}

TEST(HexKeyedMap, WritesLowercaseHexAndRefusesBadKeys) {
  using Map = std::unordered_map<A32, record::Duration, fc::Id32Hash>;
  A32 key{};
  key[0] = 0xAB;
  key[31] = 0x01;
  std::string lower = fc::hex_key(key);
  EXPECT_EQ(lower, "ab" + std::string(60, '0') + "01");
  std::string upper = "AB" + std::string(60, '0') + "01";

  Map m;
  ASSERT_EQ(read_msgpack<fc::hex_keyed_map_32_codec>("81" + str_hex(upper) + "920102", &m), "ok");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at(key), (record::Duration{1, 2}));
  msgpack::Writer w;
  fc::hex_keyed_map_32_codec::write(w, m, {record::Form::Positional});
  EXPECT_EQ(util::hex_encode(w.bytes()), "81" + str_hex(lower) + "920102");
  EXPECT_EQ(*jcs::to_string(fc::hex_keyed_map_32_codec::to_json(m)), "{\"" + lower + "\":{\"nanos\":2,\"secs\":1}}");

  // Both letter cases name the same key; the later value stays.
  ASSERT_EQ(read_msgpack<fc::hex_keyed_map_32_codec>("82" + str_hex(upper) + "920102" + str_hex(lower) + "920304", &m), "ok");
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at(key), (record::Duration{3, 4}));

  struct Case {
    std::string key;
    const char* want;
  } cases[] = {
      {"abc", "invalid hex map key \"abc\": Odd number of digits"},
      {"zz", "invalid hex map key \"zz\": Invalid character 'z' at position 0"},
      {"0g", "invalid hex map key \"0g\": Invalid character 'g' at position 1"},
      {std::string(62, 'a'), "expected 32-byte map key, got 31 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((read_msgpack<fc::hex_keyed_map_32_codec, Map>("81" + str_hex(c.key) + "920102")), c.want) << c.key;
  }
  EXPECT_EQ((read_msgpack<fc::hex_keyed_map_32_codec, Map>("81" + str_hex(upper) + "c0")),
            "invalid type: unit value, expected struct Duration");
}

// A capability-like enumeration: unit variants and variants with a text.
struct MessagesRead : record::Unit {};
struct MessagesWrite : record::Unit {};
struct Bridging : record::Unit {};
struct Custom : record::Newtype<std::string, Custom> {};
struct OutletCall : record::Newtype<std::string, OutletCall> {};
struct Cap : std::variant<MessagesRead, MessagesWrite, Bridging, Custom, OutletCall> {
  using variant::variant;
};
struct CapHash {
  std::size_t operator()(const Cap& c) const { return c.index(); }
};

}  // namespace

template <>
struct record::EnumNames<Cap> {
  static constexpr std::string_view name = "Cap";
  static constexpr std::array<std::string_view, 5> names{"MessagesRead", "MessagesWrite", "Bridging", "Custom",
                                                         "OutletCall"};
};

namespace {

template <class S>
std::string set_msgpack(const S& s) {
  msgpack::Writer w;
  fc::sorted_set_codec::write(w, s, {});
  EXPECT_TRUE(w.ok());
  return util::hex_encode(w.bytes());
}
template <class S>
std::string set_jcs(const S& s) {
  return *jcs::to_string(fc::sorted_set_codec::to_json(s));
}

TEST(SortedSet, WritesCanonicalOrder) {
  using Strings = std::unordered_set<std::string>;
  EXPECT_EQ(set_jcs(Strings{"ab", "ab!"}), R"(["ab!","ab"])");
  EXPECT_EQ(set_jcs(Strings{"abc", "ab"}), R"(["ab","abc"])");
  EXPECT_EQ(set_jcs(Strings{"a\"", "a#", "a"}), R"(["a","a#","a\""])");
  EXPECT_EQ(set_msgpack(Strings{}), "90");
  EXPECT_EQ(set_jcs(Strings{}), "[]");

  std::set<A32> ids;
  for (std::uint8_t first : {2, 10, 1}) {
    A32 id{};
    id[0] = first;
    ids.insert(id);
  }
  auto order = *fc::sorted_set_codec::ordered(ids);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ((*order[0])[0], 1);
  EXPECT_EQ((*order[1])[0], 10);
  EXPECT_EQ((*order[2])[0], 2);

  std::unordered_set<Cap, CapHash> caps{Cap{MessagesWrite{}}, Cap{Custom{{"zz"}}}, Cap{Bridging{}},
                                        Cap{OutletCall{{"a"}}}, Cap{MessagesRead{}}};
  EXPECT_EQ(set_jcs(caps), R"(["Bridging","MessagesRead","MessagesWrite",{"Custom":"zz"},{"OutletCall":"a"}])");
  EXPECT_EQ(set_msgpack(caps).substr(0, 2), "95");
}

TEST(SortedSet, EqualSetsGiveEqualBytesAndReadingDropsRepeats) {
  std::unordered_set<std::string> a, b;
  for (int i = 0; i < 50; ++i) a.insert("m" + std::to_string(i));
  for (int i = 49; i >= 0; --i) b.insert("m" + std::to_string(i));
  b.rehash(512);
  EXPECT_EQ(set_msgpack(a), set_msgpack(b));
  EXPECT_EQ(set_jcs(a), set_jcs(b));

  std::unordered_set<std::string> read;
  ASSERT_EQ(read_msgpack<fc::sorted_set_codec>("93" + str_hex("b") + str_hex("a") + str_hex("b"), &read), "ok");
  EXPECT_EQ(read, (std::unordered_set<std::string>{"a", "b"}));
  EXPECT_EQ(set_msgpack(read), "92" + str_hex("a") + str_hex("b"));
  ASSERT_EQ(read_json<fc::sorted_set_codec>(R"(["a","b","a"])", &read), "ok");
  EXPECT_EQ(read.size(), 2u);
  EXPECT_EQ((read_msgpack<fc::sorted_set_codec, std::unordered_set<std::string>>(str_hex("a"))),
            "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ((read_msgpack<fc::sorted_set_codec, std::unordered_set<std::string>>("9101")),
            "invalid type: integer `1`, expected a string");
}

TEST(SortedSet, AnElementWithoutCanonicalJsonFailsTheWrite) {
  std::vector<double> s{1.0, std::nan("")};
  msgpack::Writer w;
  fc::sorted_set_codec::write(w, s, {});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error()->message,
            "sorted_set_codec: element canonical-JSON (JCS) serialization failed, cannot produce deterministic "
            "order: NaN and +/-Infinity are not permitted in JSON");
  EXPECT_TRUE(w.bytes().empty());
}

TEST(SortedSetMap, OrdersSetsInsideAndKeysInCanonicalJson) {
  using Map = std::unordered_map<std::string, std::unordered_set<std::string>>;
  Map m{{"z", {"b", "a"}}, {"a", {}}};
  EXPECT_EQ(*jcs::to_string(fc::sorted_set_map_codec::to_json(m)), R"({"a":[],"z":["a","b"]})");
  Map back;
  msgpack::Writer w;
  fc::sorted_set_map_codec::write(w, m, {});
  ASSERT_EQ(read_msgpack<fc::sorted_set_map_codec>(util::hex_encode(w.bytes()), &back), "ok");
  EXPECT_EQ(back, m);
  // A repeated key keeps its last set.
  ASSERT_EQ(read_msgpack<fc::sorted_set_map_codec>("82" + str_hex("k") + "91" + str_hex("x") + str_hex("k") + "91" + str_hex("y"), &back), "ok");
  EXPECT_EQ(back, (Map{{"k", {"y"}}}));
  EXPECT_EQ((read_msgpack<fc::sorted_set_map_codec, Map>("90")), "invalid type: sequence, expected a map");
}

}  // namespace
