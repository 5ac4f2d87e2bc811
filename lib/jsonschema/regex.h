#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace jsonschema {

// An ECMA-262 regular expression (with the Unicode flag's code-point
// semantics), translated to ICU's dialect and compiled once. Searching is
// unanchored, as "pattern" requires, and bounded in time.
class EcmaRegex {
 public:
  ~EcmaRegex();
  EcmaRegex(const EcmaRegex&) = delete;
  EcmaRegex& operator=(const EcmaRegex&) = delete;

  static constexpr std::size_t MAX_PATTERN_LENGTH = 16 * 1024;

  // Fails with a description when the text is not a valid expression.
  static tl::expected<std::shared_ptr<const EcmaRegex>, std::string> compile(std::string_view pattern);

  // True when the expression matches somewhere in `text` (UTF-8). Fails when
  // the search exceeds its time budget.
  tl::expected<bool, std::string> search(std::string_view text) const;

  const std::string& source() const { return source_; }

 private:
  struct Impl;
  EcmaRegex(std::string source, std::unique_ptr<Impl> impl);
  std::string source_;
  std::unique_ptr<Impl> impl_;
};

// The ICU pattern that an ECMA-262 pattern is translated to, or the reason it
// is not a valid ECMA-262 pattern.
tl::expected<std::string, std::string> translate_ecma_regex(std::string_view pattern);

}  // namespace jsonschema
