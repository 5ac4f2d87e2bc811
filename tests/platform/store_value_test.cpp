// The versioned value envelope, stored key handles and identifiers placed into storage keys.
#include <gtest/gtest.h>

#include "platform/key_handle_codec.h"
#include "platform/store_value.h"

namespace qor::platform {
namespace {

TEST(SanitizeKeyComponent, PassesOrRefusesWhole) {
  for (const std::string& ok : std::vector<std::string>{"", ".", "a.b", "did:dht:abc", std::string(64, 'f'), "a b#c-d", "caf\xc3\xa9"}) {
    auto r = sanitize_key_component(ok);
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(r->data(), ok.data());  // the very same string, not a copy
  }
  for (const std::string& bad : std::vector<std::string>{"..", "...", "a..b", "a/b", "/", "a\\b", std::string("a\0b", 3)}) {
    auto r = sanitize_key_component(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), StoreValueError::invalid_key_component(bad));
  }
}

struct Sample {
  std::string name;
  std::uint32_t count = 0;
  static constexpr std::string_view record_name = "Sample";
  static constexpr auto fields() {
    return std::tuple{record::field("name", &Sample::name), record::field("count", &Sample::count)};
  }
  friend bool operator==(const Sample&, const Sample&) = default;
};

util::Bytes cat(std::initializer_list<util::ByteView> parts) { return util::concat(parts); }
util::Bytes b(std::initializer_list<std::uint8_t> v) { return util::Bytes(v); }
const util::Bytes VERSION_KEY = cat({b({0xA7}), util::as_bytes("version")});
const util::Bytes DATA_KEY = cat({b({0xA4}), util::as_bytes("data")});
const util::Bytes ABC = cat({b({0xA3}), util::as_bytes("abc")});

TEST(StoredValue, WritesTheNamedEnvelope) {
  EXPECT_EQ(*to_stored_value_bytes(std::string("abc")), cat({b({0x82}), VERSION_KEY, b({0x02}), DATA_KEY, ABC}));
  auto rec = *to_stored_value_bytes(Sample{"n", 5});
  auto back = from_stored_value_bytes<Sample>(rec);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, (Sample{"n", 5}));
  // Records inside are maps by field name.
  EXPECT_EQ(rec[1 + VERSION_KEY.size() + 1 + DATA_KEY.size()], 0x82);
}

TEST(StoredValue, ReadsEveryAcceptedFormAndRefusesTheRest) {
  struct Case {
    std::string name;
    util::Bytes bytes;
    std::optional<StoreValueError::Kind> error;  // nullopt: reads as "abc"
  } cases[] = {
      {"array", cat({b({0x92, 0x02}), ABC}), std::nullopt},
      {"data first", cat({b({0x82}), DATA_KEY, ABC, VERSION_KEY, b({0x02})}), std::nullopt},
      {"by position", cat({b({0x82, 0x00, 0x01, 0x01}), ABC}), std::nullopt},
      {"extra entry", cat({b({0x83}), VERSION_KEY, b({0x00}), b({0xA1, 'x', 0xC0}), DATA_KEY, ABC}), std::nullopt},
      {"trailing bytes", cat({b({0x92, 0x02}), ABC, b({0xFF, 0x00})}), std::nullopt},
      {"version twice", cat({b({0x83}), VERSION_KEY, b({0x01}), VERSION_KEY, b({0x01}), DATA_KEY, ABC}),
       StoreValueError::Kind::Deserialization},
      {"no data", cat({b({0x81}), VERSION_KEY, b({0x02})}), StoreValueError::Kind::Deserialization},
      {"one element", b({0x91, 0x02}), StoreValueError::Kind::Deserialization},
      {"three elements", cat({b({0x93, 0x02}), ABC, b({0xC0})}), StoreValueError::Kind::Deserialization},
      {"version 3", cat({b({0x92, 0x03}), ABC}), StoreValueError::Kind::IncompatibleVersion},
      {"version 70000", cat({b({0x92, 0xCE, 0x00, 0x01, 0x11, 0x70}), ABC}), StoreValueError::Kind::Deserialization},
      {"negative version", cat({b({0x92, 0xFF}), ABC}), StoreValueError::Kind::Deserialization},
      {"not a record", ABC, StoreValueError::Kind::Deserialization},
      {"truncated", b({0x82, 0xA7, 'v', 'e'}), StoreValueError::Kind::Deserialization},
      {"empty", {}, StoreValueError::Kind::Deserialization},
      {"nil key", cat({b({0x83, 0xC0, 0xC0}), VERSION_KEY, b({0x02}), DATA_KEY, ABC}),
       StoreValueError::Kind::Deserialization},
  };
  for (const auto& c : cases) {
    auto r = from_stored_value_bytes<std::string>(c.bytes);
    if (!c.error) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, "abc") << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind(), *c.error) << c.name << ": " << r.error();
    }
  }
  EXPECT_EQ(from_stored_value_bytes<std::string>(cat({b({0x92, 0x03}), ABC})).error(),
            StoreValueError::incompatible_version(3));
  // Asking for the wrong type is a decoding failure, not a crash.
  EXPECT_EQ(from_stored_value_bytes<Sample>(*to_stored_value_bytes(std::string("abc"))).error().kind(),
            StoreValueError::Kind::Deserialization);
}

TEST(StoredValue, NestingLimit) {
  auto nested = [](int levels) {  // the envelope is the first level
    util::Bytes v = {0x92, 0x02};
    for (int i = 1; i < levels; ++i) v.push_back(0x91);
    v.push_back(0xC0);
    return v;
  };
  auto ok = from_stored_value_bytes<msgpack::Value>(nested(1023));
  EXPECT_TRUE(ok) << ok.error();
  auto deep = from_stored_value_bytes<msgpack::Value>(nested(1024));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), StoreValueError::deserialization("depth limit exceeded"));
}

TEST(KeyHandleCodec, BareUnsignedInteger) {
  EXPECT_EQ(*record::to_msgpack(KeyHandle{5}), b({0x05}));
  EXPECT_EQ(*record::to_msgpack(KeyHandle{1ull << 40}), b({0xCF, 0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(record::from_msgpack<KeyHandle>(b({0xCD, 0x01, 0x00}))->value, 256u);
  EXPECT_EQ(record::from_msgpack<KeyHandle>(b({0xD0, 0x05}))->value, 5u);  // a signed encoding of 5
  for (auto bad : {b({0xA1, '5'}), b({0xFF}), b({0xC0}), b({0xCA, 0, 0, 0, 0})}) {
    auto r = record::from_msgpack<KeyHandle>(bad);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("expected tuple struct KeyHandle"), std::string::npos) << r.error().message;
  }
}

}  // namespace
}  // namespace qor::platform
