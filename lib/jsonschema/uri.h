#pragma once

#include <string>
#include <string_view>
#include <utility>

// The small part of RFC 3986 that schema identifiers and references need.
namespace jsonschema::uri {

struct Parts {
  bool has_scheme = false;
  std::string scheme;
  bool has_authority = false;
  std::string authority;
  std::string path;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;
};

Parts parse(std::string_view text);
std::string to_string(const Parts& parts);

// Resolves `reference` against the absolute `base` (RFC 3986 section 5.2).
std::string resolve(std::string_view base, std::string_view reference);

// Splits at the first "#": (everything before it, fragment or "").
std::pair<std::string, std::string> split_fragment(std::string_view text);

// Decodes %XX escapes; leaves a malformed escape as it stands.
std::string percent_decode(std::string_view text);

}  // namespace jsonschema::uri
