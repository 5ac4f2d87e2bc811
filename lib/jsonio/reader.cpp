#include "jsonio/reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bytes/utf8.h"
#include "msgpack/describe.h"

namespace jsonio {

std::string Number::describe() const {
  switch (type) {
    case Type::Unsigned: return msgpack::describe_unsigned(u);
    case Type::Signed: return msgpack::describe_signed(i);
    case Type::Float: break;
  }
  return msgpack::describe_float(f);
}

Reader::Reader(std::string_view text, std::uint32_t depth_budget)
    : text_(text), depth_left_(depth_budget) {}

Error Reader::with_position(Error e) const {
  std::size_t at = error_at_.value_or(pos_);
  std::size_t line = 1, col = 0;
  for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  e.message += " at line " + std::to_string(line) + " column " + std::to_string(col);
  return e;
}

Error Reader::syntax_here(std::string msg, ErrorKind kind) {
  error_at_ = pos_;
  return Error(kind, std::move(msg));
}

Error Reader::syntax_peek(std::string msg, ErrorKind kind) {
  error_at_ = std::min(pos_ + 1, text_.size());
  return Error(kind, std::move(msg));
}

void Reader::skip_ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
}

bool Reader::opened_just_now() const {
  std::size_t i = pos_;
  while (i > 0) {
    char c = text_[i - 1];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      --i;
      continue;
    }
    return c == '[' || c == '{';
  }
  return false;
}

Expected<void> Reader::enter() {
  if (depth_left_ <= 1) return tl::unexpected(syntax_peek("recursion limit exceeded", ErrorKind::Depth));
  --depth_left_;
  return {};
}

Expected<Kind> Reader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return tl::unexpected(syntax_here("EOF while parsing a value", ErrorKind::Io));
  switch (text_[pos_]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return Kind::Number;
    default: return tl::unexpected(syntax_peek("expected value"));
  }
}

Expected<void> Reader::literal(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) return tl::unexpected(syntax_here("EOF while parsing a value", ErrorKind::Io));
    if (text_[pos_] != c) {
      ++pos_;
      return tl::unexpected(syntax_here("expected ident"));
    }
    ++pos_;
  }
  return {};
}

Expected<void> Reader::read_null() {
  auto k = peek();
  if (!k) return tl::unexpected(k.error());
  if (*k != Kind::Null) return tl::unexpected(syntax_peek("expected value"));
  return literal("null");
}

Expected<bool> Reader::read_bool() {
  auto k = peek();
  if (!k) return tl::unexpected(k.error());
  if (*k != Kind::Bool) return tl::unexpected(syntax_peek("expected value"));
  bool v = text_[pos_] == 't';
  if (auto s = literal(v ? "true" : "false"); !s) return tl::unexpected(s.error());
  return v;
}

Expected<Number> Reader::read_number() {
  auto k = peek();
  if (!k) return tl::unexpected(k.error());
  if (*k != Kind::Number) return tl::unexpected(syntax_peek("expected value"));
  std::size_t start = pos_;
  bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  auto digit = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
  if (pos_ >= text_.size()) return tl::unexpected(syntax_here("EOF while parsing a value", ErrorKind::Io));
  if (!digit(pos_)) return tl::unexpected(syntax_peek("invalid number"));
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit(pos_)) return tl::unexpected(syntax_peek("invalid number"));
  } else {
    while (digit(pos_)) ++pos_;
  }
  bool integral = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (pos_ >= text_.size()) return tl::unexpected(syntax_here("EOF while parsing a value", ErrorKind::Io));
    if (!digit(pos_)) return tl::unexpected(syntax_peek("invalid number"));
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return tl::unexpected(syntax_here("EOF while parsing a value", ErrorKind::Io));
    if (!digit(pos_)) return tl::unexpected(syntax_peek("invalid number"));
    while (digit(pos_)) ++pos_;
  }
  std::string_view t = text_.substr(start, pos_ - start);
  Number n;
  if (integral) {
    if (negative) {
      std::int64_t v = 0;
      auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (r.ec == std::errc() && v != 0) {
        n.type = Number::Type::Signed;
        n.i = v;
        return n;
      }
      if (r.ec == std::errc()) {  // -0 is the float -0.0
        n.type = Number::Type::Float;
        n.f = -0.0;
        return n;
      }
    } else {
      std::uint64_t v = 0;
      auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (r.ec == std::errc()) {
        n.u = v;
        return n;
      }
    }
  }
  n.type = Number::Type::Float;
  std::string copy(t);
  n.f = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(n.f)) return tl::unexpected(syntax_here("number out of range"));
  return n;
}

Expected<std::uint32_t> Reader::hex4() {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) return tl::unexpected(syntax_here("EOF while parsing a string", ErrorKind::Io));
    char c = text_[pos_++];
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return tl::unexpected(syntax_here("invalid escape"));
    }
  }
  return v;
}

namespace {
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

Expected<std::string> Reader::read_string() {
  auto k = peek();
  if (!k) return tl::unexpected(k.error());
  if (*k != Kind::String) return tl::unexpected(syntax_peek("expected value"));
  ++pos_;
  std::string out;
  std::size_t run = pos_;  // start of the bytes not yet copied
  while (true) {
    if (pos_ >= text_.size()) return tl::unexpected(syntax_here("EOF while parsing a string", ErrorKind::Io));
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"' || c == '\\') {
      std::string_view chunk = text_.substr(run, pos_ - run);
      if (!util::is_utf8(chunk)) {
        pos_ = run + util::check_utf8(chunk)->valid_up_to + 1;
        return tl::unexpected(syntax_here("invalid unicode code point"));
      }
      out.append(chunk);
      ++pos_;
      if (c == '"') return out;
      if (pos_ >= text_.size()) return tl::unexpected(syntax_here("EOF while parsing a string", ErrorKind::Io));
      char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return tl::unexpected(cp.error());
          std::uint32_t v = *cp;
          if (v >= 0xDC00 && v <= 0xDFFF) return tl::unexpected(syntax_here("lone leading surrogate in hex escape"));
          if (v >= 0xD800 && v <= 0xDBFF) {
            for (char want : {'\\', 'u'}) {
              if (pos_ >= text_.size()) {
                return tl::unexpected(syntax_here("EOF while parsing a string", ErrorKind::Io));
              }
              if (text_[pos_++] != want) return tl::unexpected(syntax_here("unexpected end of hex escape"));
            }
            auto lo = hex4();
            if (!lo) return tl::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) {
              return tl::unexpected(syntax_here("lone leading surrogate in hex escape"));
            }
            v = 0x10000 + ((v - 0xD800) << 10) + (*lo - 0xDC00);
          }
          append_utf8(out, v);
          break;
        }
        default: return tl::unexpected(syntax_here("invalid escape"));
      }
      run = pos_;
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      return tl::unexpected(syntax_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    ++pos_;
  }
}

Expected<void> Reader::begin_array() {
  auto k = peek();
  if (!k) return tl::unexpected(k.error());
  if (*k != Kind::Array) return tl::unexpected(syntax_peek("expected value"));
  if (auto s = enter(); !s) return s;
  ++pos_;
  return {};
}

Expected<bool> Reader::next_element() {
  bool first = opened_just_now();
  skip_ws();
  if (pos_ >= text_.size()) return tl::unexpected(syntax_here("EOF while parsing a list", ErrorKind::Io));
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    leave();
    return false;
  }
  if (first) return true;
  if (c != ',') return tl::unexpected(syntax_peek("expected `,` or `]`"));
  ++pos_;
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == ']') return tl::unexpected(syntax_peek("trailing comma"));
  return true;
}

Expected<void> Reader::begin_object() {
  auto k = peek();
  if (!k) return tl::unexpected(k.error());
  if (*k != Kind::Object) return tl::unexpected(syntax_peek("expected value"));
  if (auto s = enter(); !s) return s;
  ++pos_;
  return {};
}

Expected<std::optional<std::string>> Reader::next_key() {
  bool first = opened_just_now();
  skip_ws();
  if (pos_ >= text_.size()) return tl::unexpected(syntax_here("EOF while parsing an object", ErrorKind::Io));
  char c = text_[pos_];
  if (c == '}') {
    if (!first && text_[pos_ - 1] == ',') return tl::unexpected(syntax_peek("trailing comma"));
    ++pos_;
    leave();
    return std::optional<std::string>();
  }
  if (!first) {
    if (c != ',') return tl::unexpected(syntax_peek("expected `,` or `}`"));
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return tl::unexpected(syntax_here("EOF while parsing a value", ErrorKind::Io));
    if (text_[pos_] == '}') return tl::unexpected(syntax_peek("trailing comma"));
  }
  if (text_[pos_] != '"') return tl::unexpected(syntax_peek("key must be a string"));
  auto key = read_string();
  if (!key) return tl::unexpected(key.error());
  skip_ws();
  if (pos_ >= text_.size()) return tl::unexpected(syntax_here("EOF while parsing an object", ErrorKind::Io));
  if (text_[pos_] != ':') return tl::unexpected(syntax_peek("expected `:`"));
  ++pos_;
  return std::optional<std::string>(std::move(*key));
}

Expected<void> Reader::skip() {
  // Open levels of the skipped value: true for an object. Not counted
  // against the depth budget, and no recursion.
  std::vector<bool> open;
  auto saved_depth = depth_left_;
  depth_left_ = UINT32_MAX;
  auto done = [&]() -> Expected<void> {
    depth_left_ = saved_depth;
    return {};
  };
  auto failed = [&](Error e) -> Expected<void> {
    depth_left_ = saved_depth;
    return tl::unexpected(std::move(e));
  };
  while (true) {
    auto k = peek();
    if (!k) return failed(k.error());
    switch (*k) {
      case Kind::Null:
        if (auto s = read_null(); !s) return failed(s.error());
        break;
      case Kind::Bool:
        if (auto s = read_bool(); !s) return failed(s.error());
        break;
      case Kind::Number:
        if (auto s = read_number(); !s) return failed(s.error());
        break;
      case Kind::String:
        if (auto s = read_string(); !s) return failed(s.error());
        break;
      case Kind::Array:
        if (auto s = begin_array(); !s) return failed(s.error());
        open.push_back(false);
        break;
      case Kind::Object:
        if (auto s = begin_object(); !s) return failed(s.error());
        open.push_back(true);
        break;
    }
    // Close finished levels until one has another element or member.
    while (!open.empty()) {
      if (open.back()) {
        auto key = next_key();
        if (!key) return failed(key.error());
        if (*key) break;
      } else {
        auto more = next_element();
        if (!more) return failed(more.error());
        if (*more) break;
      }
      open.pop_back();
    }
    if (open.empty()) return done();
  }
}

Expected<void> Reader::finish() {
  skip_ws();
  if (pos_ < text_.size()) return tl::unexpected(syntax_peek("trailing characters", ErrorKind::Trailing));
  return {};
}

Expected<void> Reader::end_sequence() {
  skip_ws();
  if (pos_ >= text_.size()) return tl::unexpected(syntax_peek("EOF while parsing a list", ErrorKind::Io));
  if (text_[pos_] == ']') {
    ++pos_;
    leave();
    return {};
  }
  if (text_[pos_] == ',') {
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') return tl::unexpected(syntax_peek("trailing comma"));
  }
  return tl::unexpected(syntax_peek("trailing characters", ErrorKind::Trailing));
}

Expected<void> Reader::end_single_member_object() {
  skip_ws();
  if (pos_ >= text_.size()) return tl::unexpected(syntax_here("EOF while parsing an object", ErrorKind::Io));
  if (text_[pos_] != '}') return tl::unexpected(syntax_here("expected value"));
  ++pos_;
  leave();
  return {};
}

Expected<std::string> Reader::describe_and_consume() {
  auto k = peek();
  if (!k) return tl::unexpected(k.error());
  switch (*k) {
    case Kind::Null: {
      auto s = read_null();
      if (!s) return tl::unexpected(s.error());
      return std::string("unit value");
    }
    case Kind::Bool: {
      auto b = read_bool();
      if (!b) return tl::unexpected(b.error());
      return msgpack::describe_bool(*b);
    }
    case Kind::Number: {
      auto n = read_number();
      if (!n) return tl::unexpected(n.error());
      return n->describe();
    }
    case Kind::String: {
      auto s = read_string();
      if (!s) return tl::unexpected(s.error());
      return msgpack::describe_string(*s);
    }
    case Kind::Array: ++pos_; return std::string("sequence");
    case Kind::Object: ++pos_; return std::string("map");
  }
  return std::string();
}

template <class J>
Expected<J> Reader::read_json(bool reject_duplicate_keys) {
  auto k = peek();
  if (!k) return tl::unexpected(k.error());
  switch (*k) {
    case Kind::Null: {
      auto s = read_null();
      if (!s) return tl::unexpected(s.error());
      return J(nullptr);
    }
    case Kind::Bool: {
      auto b = read_bool();
      if (!b) return tl::unexpected(b.error());
      return J(*b);
    }
    case Kind::Number: {
      auto n = read_number();
      if (!n) return tl::unexpected(n.error());
      switch (n->type) {
        case Number::Type::Unsigned: return J(n->u);
        case Number::Type::Signed: return J(n->i);
        case Number::Type::Float: return J(n->f);
      }
      return J();
    }
    case Kind::String: {
      auto s = read_string();
      if (!s) return tl::unexpected(s.error());
      return J(std::move(*s));
    }
    case Kind::Array: {
      if (auto s = begin_array(); !s) return tl::unexpected(s.error());
      J arr = J::array();
      while (true) {
        auto more = next_element();
        if (!more) return tl::unexpected(more.error());
        if (!*more) break;
        auto e = read_json<J>(reject_duplicate_keys);
        if (!e) return e;
        arr.push_back(std::move(*e));
      }
      return arr;
    }
    case Kind::Object: {
      if (auto s = begin_object(); !s) return tl::unexpected(s.error());
      J obj = J::object();
      while (true) {
        auto key = next_key();
        if (!key) return tl::unexpected(key.error());
        if (!*key) break;
        if (reject_duplicate_keys && obj.contains(**key)) {
          return tl::unexpected(Error(ErrorKind::DuplicateField, "duplicate key `" + **key + "`"));
        }
        auto e = read_json<J>(reject_duplicate_keys);
        if (!e) return e;
        obj[**key] = std::move(*e);
      }
      return obj;
    }
  }
  return J();
}

Expected<nlohmann::json> Reader::read_value(bool reject_duplicate_keys) {
  return read_json<nlohmann::json>(reject_duplicate_keys);
}
Expected<nlohmann::ordered_json> Reader::read_ordered_value(bool reject_duplicate_keys) {
  return read_json<nlohmann::ordered_json>(reject_duplicate_keys);
}

Expected<nlohmann::json> parse(std::string_view text, bool reject_duplicate_keys,
                               std::uint32_t depth_budget) {
  Reader r(text, depth_budget);
  auto v = r.read_value(reject_duplicate_keys);
  if (!v) return tl::unexpected(r.with_position(v.error()));
  if (auto s = r.finish(); !s) return tl::unexpected(r.with_position(s.error()));
  return v;
}

}  // namespace jsonio
