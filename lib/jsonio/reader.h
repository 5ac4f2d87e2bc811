#pragma once
// JSON pull reader: one cursor over the text, tracking line and column, so
// that record readers can report where reading stopped:
//   "missing field `age` at line 1 column 42"
//
//   jsonio::Reader r(text);
//   if (auto s = r.begin_object(); !s) ...
//   while (true) {
//     auto key = r.next_key();           // nullopt after the closing brace
//     if (!key) return fail(key.error());
//     if (!*key) break;
//     ... read the member's value, or r.skip() ...
//   }
//   r.finish();                          // only whitespace may follow
//
// Arrays and objects nest at most `depth_budget` - 1 levels (128 by default:
// the array or object at the 128th level fails with "recursion limit
// exceeded"); values passed over with skip() are not counted and are skipped
// without recursion. Syntax errors use the usual texts ("expected value",
// "EOF while parsing a value", "trailing characters", "expected `,` or `]`",
// "invalid escape", "control character (\u0000-\u001F) found while parsing a
// string", ...). Every error gets its position from `with_position`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "msgpack/error.h"

namespace jsonio {

using Error = msgpack::Error;
using ErrorKind = msgpack::ErrorKind;
template <class T>
using Expected = tl::expected<T, Error>;

enum class Kind { Null, Bool, Number, String, Array, Object };

struct Number {
  enum class Type { Unsigned, Signed, Float } type = Type::Unsigned;
  std::uint64_t u = 0;  // Unsigned: value >= 0 without fraction or exponent
  std::int64_t i = 0;   // Signed: negative value without fraction or exponent
  double f = 0;         // Float: everything else (also integers beyond 64 bits)
  double as_double() const {
    return type == Type::Unsigned ? static_cast<double>(u)
                                  : type == Type::Signed ? static_cast<double>(i) : f;
  }
  std::string describe() const;  // "integer `5`", "floating point `1.5`"
};

class Reader {
 public:
  static constexpr std::uint32_t DEFAULT_DEPTH = 128;

  explicit Reader(std::string_view text, std::uint32_t depth_budget = DEFAULT_DEPTH);

  // Kind of the next value, after whitespace; not consumed.
  Expected<Kind> peek();

  Expected<void> read_null();
  Expected<bool> read_bool();
  Expected<Number> read_number();
  Expected<std::string> read_string();  // escapes decoded, UTF-8 checked

  // '[' then elements: next_element() says whether another element follows
  // (consuming the comma) or consumes the closing ']'.
  Expected<void> begin_array();
  Expected<bool> next_element();
  // '{' then members: next_key() reads a key and its colon, or consumes the
  // closing '}' and returns nullopt.
  Expected<void> begin_object();
  Expected<std::optional<std::string>> next_key();

  Expected<void> skip();
  // Only whitespace may remain.
  Expected<void> finish();
  // After the last element a fixed-length sequence takes: "]" or else
  // "trailing characters".
  Expected<void> end_sequence();
  // After the one member of an object holding an enumeration variant: "}".
  Expected<void> end_single_member_object();

  // Consumes the next value and describes it the way type errors name what
  // they met: `string "x"`, "integer `5`", "unit value", "sequence", "map".
  Expected<std::string> describe_and_consume();

  // A generic value (depth counted); a repeated object key is refused with
  // "duplicate key `k`" when asked, otherwise the later value wins.
  Expected<nlohmann::json> read_value(bool reject_duplicate_keys = false);
  Expected<nlohmann::ordered_json> read_ordered_value(bool reject_duplicate_keys = false);

  // `e` with " at line L column C" added: the position of a syntax error, or
  // where reading stopped.
  Error with_position(Error e) const;

  std::size_t offset() const { return pos_; }
  // An error reported at the next character rather than where reading stopped.
  Error error_at_next(std::string msg, ErrorKind kind = ErrorKind::Syntax) {
    return syntax_peek(std::move(msg), kind);
  }

 private:
  template <class J>
  Expected<J> read_json(bool reject_duplicate_keys);
  Error syntax_here(std::string msg, ErrorKind kind = ErrorKind::Syntax);  // at the last consumed char
  Error syntax_peek(std::string msg, ErrorKind kind = ErrorKind::Syntax);  // at the next char
  Expected<void> enter();
  void leave() { ++depth_left_; }
  void skip_ws();
  Expected<void> literal(std::string_view rest);
  Expected<std::uint32_t> hex4();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t depth_left_;
  std::optional<std::size_t> error_at_;  // offset an error is reported at, when not pos_
  bool opened_just_now() const;          // the last significant char opened the level
};

// Parses one whole JSON text into a generic value (nlohmann), with the
// positions and depth limit above.
Expected<nlohmann::json> parse(std::string_view text, bool reject_duplicate_keys = false,
                               std::uint32_t depth_budget = Reader::DEFAULT_DEPTH);

}  // namespace jsonio
