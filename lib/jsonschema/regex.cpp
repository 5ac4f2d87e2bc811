#include "jsonschema/regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <cctype>

namespace jsonschema {
namespace {

// ECMA-262 keeps \d, \w and \b to ASCII and has its own white-space set;
// ICU's defaults are Unicode-wide, so each is spelled out.
constexpr std::string_view DIGIT = "0-9";
constexpr std::string_view WORD = "a-zA-Z0-9_";
constexpr std::string_view SPACE =
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
    "\\x{FEFF}";

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

class Translator {
 public:
  explicit Translator(std::string_view p) : p_(p) {}

  tl::expected<std::string, std::string> run() {
    while (i_ < p_.size()) {
      char c = p_[i_];
      if (in_class_) {
        if (!class_char()) return tl::unexpected(error_);
        continue;
      }
      switch (c) {
        case '\\':
          if (!escape(false)) return tl::unexpected(error_);
          break;
        case '[': {
          ++i_;
          bool negate = i_ < p_.size() && p_[i_] == '^';
          if (negate) ++i_;
          // "[]" matches nothing and "[^]" anything in ECMA-262.
          if (i_ < p_.size() && p_[i_] == ']') {
            out_ += negate ? "[\\x{0}-\\x{10FFFF}]" : "(?!)";
            ++i_;
            break;
          }
          out_ += negate ? "[^" : "[";
          in_class_ = true;
          break;
        }
        case '.':
          out_ += "[^\\n\\r\\x{2028}\\x{2029}]";
          ++i_;
          break;
        case '$':
          out_ += "(?![\\s\\S])";
          ++i_;
          break;
        case '(':
          if (!group()) return tl::unexpected(error_);
          break;
        default:
          out_ += c;
          ++i_;
      }
    }
    if (in_class_) return tl::unexpected(std::string("unterminated character class"));
    return out_;
  }

 private:
  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  bool group() {
    out_ += '(';
    ++i_;
    if (i_ >= p_.size() || p_[i_] != '?') return true;
    std::string_view rest = p_.substr(i_ + 1);
    if (rest.starts_with(":") || rest.starts_with("=") || rest.starts_with("!")) {
      out_ += '?';
      out_ += rest[0];
      i_ += 2;
      return true;
    }
    if (rest.starts_with("<=") || rest.starts_with("<!")) {
      out_ += "?<";
      out_ += rest[1];
      i_ += 3;
      return true;
    }
    if (rest.starts_with("<")) {
      auto close = rest.find('>');
      if (close == std::string_view::npos || close == 1) return fail("invalid group name");
      out_ += "?<";
      for (std::size_t k = 1; k < close; ++k) {
        char n = rest[k];
        if (!std::isalnum(static_cast<unsigned char>(n))) return fail("unsupported group name");
        out_ += n;
      }
      out_ += '>';
      i_ += close + 2;
      return true;
    }
    return fail("invalid group");
  }

  // Escapes shared by both contexts; `in_class` picks the class forms.
  bool escape(bool in_class) {
    if (i_ + 1 >= p_.size()) return fail("\\ at end of pattern");
    char e = p_[i_ + 1];
    i_ += 2;
    auto set = [&](std::string_view body, bool negate) {
      if (in_class) {
        out_ += negate ? "[^" : "[";
        out_ += body;
        out_ += "]";
      } else {
        out_ += negate ? "[^" : "[";
        out_ += body;
        out_ += "]";
      }
    };
    switch (e) {
      case 'd': set(DIGIT, false); return true;
      case 'D': set(DIGIT, true); return true;
      case 'w': set(WORD, false); return true;
      case 'W': set(WORD, true); return true;
      case 's': set(SPACE, false); return true;
      case 'S': set(SPACE, true); return true;
      case 'b':
        if (in_class) {
          out_ += "\\x{08}";
        } else {
          out_ += "(?:(?<=[a-zA-Z0-9_])(?![a-zA-Z0-9_])|(?<![a-zA-Z0-9_])(?=[a-zA-Z0-9_]))";
        }
        return true;
      case 'B':
        if (in_class) return fail("invalid escape \\B in class");
        out_ += "(?:(?<=[a-zA-Z0-9_])(?=[a-zA-Z0-9_])|(?<![a-zA-Z0-9_])(?![a-zA-Z0-9_]))";
        return true;
      case 'n': out_ += "\\n"; return true;
      case 'r': out_ += "\\r"; return true;
      case 't': out_ += "\\t"; return true;
      case 'f': out_ += "\\f"; return true;
      case 'v': out_ += "\\x{0B}"; return true;
      case '0':
        if (i_ < p_.size() && std::isdigit(static_cast<unsigned char>(p_[i_]))) return fail("invalid octal escape");
        out_ += "\\x{0}";
        return true;
      case 'c':
        if (i_ < p_.size() && std::isalpha(static_cast<unsigned char>(p_[i_]))) {
          out_ += "\\x{";
          char buf[8];
          std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(p_[i_]) % 32);
          out_ += buf;
          out_ += "}";
          ++i_;
          return true;
        }
        return fail("invalid control escape");
      case 'x':
        if (i_ + 1 < p_.size() && is_hex(p_[i_]) && is_hex(p_[i_ + 1])) {
          out_ += "\\x{";
          out_ += p_.substr(i_, 2);
          out_ += "}";
          i_ += 2;
          return true;
        }
        return fail("invalid hexadecimal escape");
      case 'u':
        if (i_ < p_.size() && p_[i_] == '{') {
          auto close = p_.find('}', i_);
          if (close == std::string_view::npos || close == i_ + 1 || close - i_ - 1 > 6) {
            return fail("invalid unicode escape");
          }
          for (std::size_t k = i_ + 1; k < close; ++k) {
            if (!is_hex(p_[k])) return fail("invalid unicode escape");
          }
          out_ += "\\x{";
          out_ += p_.substr(i_ + 1, close - i_ - 1);
          out_ += "}";
          i_ = close + 1;
          return true;
        }
        if (i_ + 3 < p_.size() && is_hex(p_[i_]) && is_hex(p_[i_ + 1]) && is_hex(p_[i_ + 2]) && is_hex(p_[i_ + 3])) {
          out_ += "\\x{";
          out_ += p_.substr(i_, 4);
          out_ += "}";
          i_ += 4;
          return true;
        }
        return fail("invalid unicode escape");
      case 'p':
      case 'P': {
        if (i_ >= p_.size() || p_[i_] != '{') return fail("invalid property escape");
        auto close = p_.find('}', i_);
        if (close == std::string_view::npos) return fail("invalid property escape");
        out_ += '\\';
        out_ += e;
        out_ += p_.substr(i_, close - i_ + 1);
        i_ = close + 1;
        return true;
      }
      case 'k': {
        if (in_class || i_ >= p_.size() || p_[i_] != '<') return fail("invalid named reference");
        auto close = p_.find('>', i_);
        if (close == std::string_view::npos) return fail("invalid named reference");
        out_ += "\\k";
        out_ += p_.substr(i_, close - i_ + 1);
        i_ = close + 1;
        return true;
      }
      default:
        break;
    }
    if (std::isdigit(static_cast<unsigned char>(e))) {
      if (in_class) return fail("invalid class escape");
      out_ += '\\';
      out_ += e;
      while (i_ < p_.size() && std::isdigit(static_cast<unsigned char>(p_[i_]))) out_ += p_[i_++];
      return true;
    }
    // Only syntax characters (and "-" inside a class) may be escaped as
    // themselves; an escaped letter that ECMA-262 does not define is an error.
    static constexpr std::string_view SYNTAX = "^$\\.*+?()[]{}|/";
    if (SYNTAX.find(e) != std::string_view::npos || (in_class && e == '-')) {
      out_ += '\\';
      out_ += e;
      return true;
    }
    return fail(std::string("invalid escape \\") + e);
  }

  bool class_char() {
    char c = p_[i_];
    switch (c) {
      case '\\':
        return escape(true);
      case ']':
        out_ += ']';
        in_class_ = false;
        ++i_;
        return true;
      case '[':
      case '&':
      case '{':
      case '}':
      case '$':
        // Set syntax in ICU, plain characters in ECMA-262.
        out_ += '\\';
        out_ += c;
        ++i_;
        return true;
      case '-':
        // "--" is set difference in ICU.
        if (i_ + 1 < p_.size() && p_[i_ + 1] == '-') {
          out_ += "\\-";
          ++i_;
          return true;
        }
        out_ += c;
        ++i_;
        return true;
      default:
        out_ += c;
        ++i_;
        return true;
    }
  }

  std::string_view p_;
  std::size_t i_ = 0;
  bool in_class_ = false;
  std::string out_;
  std::string error_;
};

// A few hundred milliseconds of matching work (ICU counts in units of
// roughly a millisecond); a search past it fails rather than hanging the
// caller, while ordinary patterns need a tiny fraction of it.
constexpr int32_t TIME_LIMIT = 300;

}  // namespace

struct EcmaRegex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

EcmaRegex::EcmaRegex(std::string source, std::unique_ptr<Impl> impl)
    : source_(std::move(source)), impl_(std::move(impl)) {}

EcmaRegex::~EcmaRegex() = default;

tl::expected<std::string, std::string> translate_ecma_regex(std::string_view pattern) {
  return Translator(pattern).run();
}

tl::expected<std::shared_ptr<const EcmaRegex>, std::string> EcmaRegex::compile(std::string_view pattern) {
  if (pattern.size() > MAX_PATTERN_LENGTH) {
    return tl::unexpected(std::string("regular expression is longer than ") + std::to_string(MAX_PATTERN_LENGTH) +
                          " bytes");
  }
  auto translated = translate_ecma_regex(pattern);
  if (!translated) return tl::unexpected(translated.error());
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(translated->data(),
                                                                          static_cast<int32_t>(translated->size())));
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(text, 0, parse_error, status));
  if (U_FAILURE(status) || !compiled) {
    return tl::unexpected(std::string("invalid regular expression: ") + u_errorName(status));
  }
  auto impl = std::make_unique<Impl>();
  impl->pattern = std::move(compiled);
  return std::shared_ptr<const EcmaRegex>(new EcmaRegex(std::string(pattern), std::move(impl)));
}

tl::expected<bool, std::string> EcmaRegex::search(std::string_view text) const {
  icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return tl::unexpected(std::string("regular expression could not run"));
  matcher->setTimeLimit(TIME_LIMIT, status);
  bool found = matcher->find(status);
  if (status == U_REGEX_TIME_OUT) {
    return tl::unexpected(std::string("regular expression search exceeded its time limit"));
  }
  if (U_FAILURE(status)) return tl::unexpected(std::string("regular expression search failed: ") + u_errorName(status));
  return found;
}

}  // namespace jsonschema
