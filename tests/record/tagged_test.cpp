// Internally tagged variants (record/tagged.h) and the two key/element rules
// the tagged wire records use.
#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "msgpack/writer.h"
#include "record/record.h"

namespace {

struct Circle {
  std::uint32_t radius = 0;
  std::optional<std::string> label;
  bool operator==(const Circle&) const = default;
  static constexpr std::string_view record_name = "Circle";
  static constexpr record::Rules rules() { return {.refuse_unknown = true}; }
  static constexpr auto fields() {
    return std::tuple{record::field("radius", &Circle::radius),
                      record::field("label", &Circle::label, record::SKIP_IF_ABSENT)};
  }
};
struct Empty : record::Unit {};
struct Shape : std::variant<Circle, Empty> {
  using variant::variant;
};

// Fields matched by name only, surplus array elements passed over.
struct Loose {
  std::uint8_t a = 0;
  bool operator==(const Loose&) const = default;
  static constexpr std::string_view record_name = "Loose";
  static constexpr record::Rules rules() { return {.skip_keys_not_names = true, .ignore_surplus_elements = true}; }
  static constexpr auto fields() { return std::tuple{record::field("a", &Loose::a)}; }
};

}  // namespace

template <>
struct record::EnumNames<Shape> {
  static constexpr std::string_view name = "Shape";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names{"Circle", "Empty"};
};

namespace {

util::Bytes tagged_input(const msgpack::Value& v) {
  msgpack::Writer w;
  msgpack::write_value(w, v);
  return w.take();
}
std::string shape_error(const msgpack::Value& v) {
  auto r = record::from_msgpack<Shape>(tagged_input(v));
  return r ? std::string("<ok>") : r.error().message;
}

TEST(TaggedVariants, WriteTagFirstAndReadBackInEveryForm) {
  const Shape circle = Circle{5, "c"};
  // {"kind": "Circle", "radius": 5, "label": "c"}; an absent label is left out.
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(circle)), "83a46b696e64a6436972636c65a6726164697573" "05a56c6162656ca163");
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(Shape{Circle{5, std::nullopt}})),
            "82a46b696e64a6436972636c65a672616469757305");
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(Shape{Empty{}})), "81a46b696e64a5456d707479");
  // Positional: ["Circle", 5, "c"] and ["Empty"].
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(circle, {record::Form::Positional})), "93a6436972636c6505a163");
  EXPECT_EQ(util::hex_encode(*record::to_msgpack(Shape{Empty{}}, {record::Form::Positional})), "91a5456d707479");
  for (const Shape& s : {circle, Shape{Empty{}}}) {
    for (auto form : {record::Form::Named, record::Form::Positional}) {
      EXPECT_EQ(*record::from_msgpack<Shape>(*record::to_msgpack(s, {form})), s);
    }
    EXPECT_EQ(*record::from_json<Shape>(*record::to_json_string(s)), s);
  }
  EXPECT_EQ(*record::to_json_string(circle), R"({"kind":"Circle","radius":5,"label":"c"})");
}

TEST(TaggedVariants, TagMayStandAnywhereAndInAnyIdentifierForm) {
  struct Case {
    const char* what;
    msgpack::Value input;
    Shape want;
  } cases[] = {
      {"tag last", msgpack::Map{{"radius", 3}, {"kind", "Circle"}}, Circle{3, std::nullopt}},
      {"tag by index", msgpack::Map{{"kind", 0}, {"radius", 3}}, Circle{3, std::nullopt}},
      {"tag key and name as bin", msgpack::Map{{util::to_bytes("kind"), util::to_bytes("Empty")}}, Empty{}},
      {"unit variant passes other entries over", msgpack::Map{{"radius", "x"}, {"kind", "Empty"}}, Empty{}},
      {"array form", msgpack::Array{"Circle", 4, "l"}, Circle{4, "l"}},
      {"array form, trailing optional left out", msgpack::Array{1}, Empty{}},
  };
  for (const auto& c : cases) {
    auto got = record::from_msgpack<Shape>(tagged_input(c.input));
    ASSERT_TRUE(got) << c.what << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.what;
  }
  auto short_array = record::from_msgpack<Shape>(tagged_input(msgpack::Array{"Circle", 4}));
  ASSERT_TRUE(short_array) << short_array.error().message;
  EXPECT_FALSE(std::get<Circle>(*short_array).label);
}

TEST(TaggedVariants, Refusals) {
  struct Case {
    const char* what;
    msgpack::Value input;
    const char* want;
  } cases[] = {
      {"no tag", msgpack::Map{{"radius", 1}}, "missing field `kind`"},
      {"two tags", msgpack::Map{{"kind", "Empty"}, {"kind", "Empty"}}, "duplicate field `kind`"},
      {"unknown name", msgpack::Map{{"kind", "Square"}}, "unknown variant `Square`, expected `Circle` or `Empty`"},
      {"index out of range", msgpack::Map{{"kind", 2}}, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"tag of another type", msgpack::Map{{"kind", true}}, "invalid type: boolean `true`, expected variant identifier"},
      {"a field twice", msgpack::Map{{"kind", "Circle"}, {"radius", 1}, {"radius", 2}}, "duplicate field `radius`"},
      {"a required field missing", msgpack::Map{{"kind", "Circle"}}, "missing field `radius`"},
      {"the variant's own rules apply", msgpack::Map{{"kind", "Circle"}, {"radius", 1}, {"side", 2}},
       "unknown field `side`, expected `radius` or `label`"},
      {"empty array", msgpack::Array{}, "missing field `kind`"},
      {"unit variant with elements", msgpack::Array{"Empty", 1}, "invalid length 1, expected unit variant Shape::Empty"},
      {"record variant, too few", msgpack::Array{"Circle"}, "invalid length 0, expected struct variant Shape::Circle with 2 elements"},
      {"record variant, too many", msgpack::Array{"Circle", 1, "l", 2},
       "invalid length 3, expected struct variant Shape::Circle with 2 elements"},
      {"neither map nor array", msgpack::Value("Circle"),
       "invalid type: string \"Circle\", expected internally tagged enum Shape"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape_error(c.input), c.want) << c.what;
}

TEST(TaggedVariants, JsonReadsTheSameShapes) {
  auto late = record::from_json<Shape>(R"({"radius":2,"label":null,"kind":"Circle"})");
  ASSERT_TRUE(late) << late.error().message;
  EXPECT_EQ(*late, Shape(Circle{2, std::nullopt}));
  EXPECT_EQ(*record::from_json<Shape>(R"(["Circle",2,"x"])"), Shape(Circle{2, "x"}));
  EXPECT_EQ(*record::from_json<Shape>(R"({"other":[1,{}],"kind":"Empty"})"), Shape{Empty{}});
  struct Case {
    const char* input;
    const char* want;
  } cases[] = {
      {R"({"radius":2})", "missing field `kind` at line 1 column 12"},
      {R"({"kind":"Empty","kind":"Empty"})", "duplicate field `kind` at line 1 column 23"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 9"},
      {R"({"kind":"Circle","radius":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 28"},
      {R"(["Empty",1])", "invalid length 1, expected unit variant Shape::Empty at line 1 column 9"},
      {R"("Circle")", "invalid type: string \"Circle\", expected internally tagged enum Shape at line 1 column 8"},
  };
  for (const auto& c : cases) {
    auto r = record::from_json<Shape>(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message, c.want) << c.input;
  }
}

TEST(RecordRules, KeysThatAreNoNamesAndSurplusElementsArePassedOver) {
  // {0: 9, "a": 1, [1]: 2, nil: 3}: only the name matches a field.
  auto m = record::from_msgpack<Loose>(tagged_input(msgpack::Map{{0, 9}, {"a", 1}, {msgpack::Array{1}, 2}, {msgpack::Nil{}, 3}}));
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->a, 1);
  auto arr = record::from_msgpack<Loose>(tagged_input(msgpack::Array{1, "more", msgpack::Map{}}));
  ASSERT_TRUE(arr) << arr.error().message;
  EXPECT_EQ(arr->a, 1);
  // Passed over still means read: a surplus element must be well-formed.
  auto bad = record::from_msgpack<Loose>(*util::hex_decode("9201c1"));
  EXPECT_FALSE(bad);
}

}  // namespace
