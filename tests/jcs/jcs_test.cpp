#include "jcs/jcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "bytes/hex.h"
#include "jsonio/reader.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Jcs, ReproducesEveryPublishedVector) {
  fs::path dir = fs::path(QOR_TEST_VECTORS) / "jcs";
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(dir / "input")) {
    auto name = entry.path().filename();
    auto input = jsonio::parse(slurp(entry.path()));
    ASSERT_TRUE(input) << name << ": " << input.error().message;
    auto out = jcs::to_vec(*input);
    ASSERT_TRUE(out) << name;
    EXPECT_EQ(util::to_string(*out), slurp(dir / "output" / name)) << name;
    std::string hex = slurp(dir / "outhex" / name.replace_extension(".txt"));
    std::erase_if(hex, [](char c) { return c == ' ' || c == '\n' || c == '\r'; });
    EXPECT_EQ(util::hex_encode(*out), hex) << name;
    ++checked;
  }
  EXPECT_EQ(checked, 6);
}

TEST(Jcs, FormatsNumbersAsEcmaScriptDoes) {
  struct Case {
    std::uint64_t bits;
    const char* text;
  } cases[] = {
      {0x4340000000000001, "9007199254740994"}, {0x4340000000000002, "9007199254740996"},
      {0x444b1ae4d6e2ef50, "1e+21"},            {0x3eb0c6f7a0b5ed8d, "0.000001"},
      {0x3eb0c6f7a0b5ed8c, "9.999999999999997e-7"}, {0x8000000000000000, "0"},
      {0x0000000000000000, "0"},                {0x3ff0000000000000, "1"},
      {0xbff0000000000000, "-1"},               {0x7fefffffffffffff, "1.7976931348623157e+308"},
      {0x0000000000000001, "5e-324"},           {0x444b1ae4d6e2ef4f, "999999999999999900000"},
      {0x3fd5555555555555, "0.3333333333333333"}, {0x4024000000000000, "10"},
  };
  for (const auto& c : cases) {
    double d;
    std::memcpy(&d, &c.bits, sizeof d);
    EXPECT_EQ(jcs::format_number(d), c.text) << std::hex << c.bits;
  }
}

TEST(Jcs, CanonicalisesValuesAndRefusesNonFiniteNumbers) {
  using J = nlohmann::ordered_json;
  J members = J::object();
  members["b"] = 1;
  members["aa"] = 2;
  members["a"] = 3;
  members["\xEF\xBF\xBD"] = 4;      // U+FFFD
  members["\xF0\x9F\x98\x82"] = 5;  // U+1F602: a high surrogate sorts first
  struct Case {
    const char* what;
    J value;
    const char* text;
  } cases[] = {
      {"member order", members, "{\"a\":3,\"aa\":2,\"b\":1,\"\xF0\x9F\x98\x82\":5,\"\xEF\xBF\xBD\":4}"},
      {"u64 above 2^53 rounds", J(9007199254740993ull), "9007199254740992"},
      {"10^21", J(1e21), "1e+21"},
      {"1.0", J(1.0), "1"},
      {"negative integer", J(-5), "-5"},
      {"escapes", J(std::string("\x1f/\"\\\b\t\n\f\r\x7f")), R"("\u001f/\"\\\b\t\n\f\r)" "\x7f\""},
      {"arrays keep order", J::array({3, 1, 2}), "[3,1,2]"},
      {"literals", J::array({nullptr, true, false}), "[null,true,false]"},
  };
  for (const auto& c : cases) {
    auto s = jcs::to_string(c.value);
    ASSERT_TRUE(s) << c.what;
    EXPECT_EQ(*s, c.text) << c.what;
    EXPECT_EQ(util::to_string(*jcs::to_vec(c.value)), *s) << c.what;
  }
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    auto r = jcs::to_vec(J::array({1, bad}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "NaN and +/-Infinity are not permitted in JSON");
  }
}

struct Swapped {
  std::uint64_t b = 0;
  std::string a;
  double d = 0;
  static constexpr std::string_view record_name = "Swapped";
  static constexpr auto fields() {
    return std::tuple{record::field("b", &Swapped::b), record::field("a", &Swapped::a),
                      record::field("d", &Swapped::d)};
  }
};

TEST(Jcs, CanonicalisesRecordsByTheirJsonForm) {
  EXPECT_EQ(*jcs::to_string(Swapped{2, "x", 0.5}), R"({"a":"x","b":2,"d":0.5})");
  auto bad = jcs::to_vec(Swapped{2, "x", std::nan("")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "NaN and +/-Infinity are not permitted in JSON");
  std::map<std::string, std::vector<int>> m{{"z", {1}}, {"a", {}}};
  EXPECT_EQ(*jcs::to_string(m), R"({"a":[],"z":[1]})");
}

}  // namespace
