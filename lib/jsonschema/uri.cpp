#include "jsonschema/uri.h"

#include <cctype>
#include <vector>

namespace jsonschema::uri {
namespace {

bool is_scheme_char(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  if (first) return false;
  return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

std::string remove_dot_segments(std::string_view in) {
  std::string input(in);
  std::string out;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string("/") : input.substr(3);
      auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      std::size_t start = input[0] == '/' ? 1 : 0;
      std::size_t next = input.find('/', start);
      if (next == std::string::npos) next = input.size();
      out += input.substr(0, next);
      input.erase(0, next);
    }
  }
  return out;
}

std::string merge(const Parts& base, const std::string& path) {
  if (base.has_authority && base.path.empty()) return "/" + path;
  auto slash = base.path.rfind('/');
  if (slash == std::string::npos) return path;
  return base.path.substr(0, slash + 1) + path;
}

}  // namespace

Parts parse(std::string_view text) {
  Parts p;
  std::size_t i = 0;
  std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    bool ok = true;
    for (std::size_t k = 0; k < colon; ++k) ok = ok && is_scheme_char(text[k], k == 0);
    std::size_t stop = text.find_first_of("/?#");
    if (ok && (stop == std::string_view::npos || colon < stop)) {
      p.has_scheme = true;
      p.scheme = std::string(text.substr(0, colon));
      i = colon + 1;
    }
  }
  if (text.substr(i).starts_with("//")) {
    p.has_authority = true;
    std::size_t end = text.find_first_of("/?#", i + 2);
    if (end == std::string_view::npos) end = text.size();
    p.authority = std::string(text.substr(i + 2, end - i - 2));
    i = end;
  }
  std::size_t end = text.find_first_of("?#", i);
  if (end == std::string_view::npos) end = text.size();
  p.path = std::string(text.substr(i, end - i));
  i = end;
  if (i < text.size() && text[i] == '?') {
    p.has_query = true;
    end = text.find('#', i);
    if (end == std::string_view::npos) end = text.size();
    p.query = std::string(text.substr(i + 1, end - i - 1));
    i = end;
  }
  if (i < text.size() && text[i] == '#') {
    p.has_fragment = true;
    p.fragment = std::string(text.substr(i + 1));
  }
  return p;
}

std::string to_string(const Parts& p) {
  std::string out;
  if (p.has_scheme) out += p.scheme + ":";
  if (p.has_authority) out += "//" + p.authority;
  out += p.path;
  if (p.has_query) out += "?" + p.query;
  if (p.has_fragment) out += "#" + p.fragment;
  return out;
}

std::string resolve(std::string_view base_text, std::string_view reference) {
  Parts r = parse(reference);
  Parts b = parse(base_text);
  Parts t;
  if (r.has_scheme) {
    t = r;
    t.path = remove_dot_segments(r.path);
  } else {
    if (r.has_authority) {
      t.has_authority = true;
      t.authority = r.authority;
      t.path = remove_dot_segments(r.path);
      t.has_query = r.has_query;
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        t.path = b.path;
        t.has_query = r.has_query || b.has_query;
        t.query = r.has_query ? r.query : b.query;
      } else {
        t.path = remove_dot_segments(r.path[0] == '/' ? r.path : merge(b, r.path));
        t.has_query = r.has_query;
        t.query = r.query;
      }
      t.has_authority = b.has_authority;
      t.authority = b.authority;
    }
    t.has_scheme = b.has_scheme;
    t.scheme = b.scheme;
    t.has_fragment = r.has_fragment;
    t.fragment = r.fragment;
  }
  return to_string(t);
}

std::pair<std::string, std::string> split_fragment(std::string_view text) {
  auto hash = text.find('#');
  if (hash == std::string_view::npos) return {std::string(text), std::string()};
  return {std::string(text.substr(0, hash)), std::string(text.substr(hash + 1))};
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace jsonschema::uri
