#include "ffi/common/validate.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace qor::ffi::common::validate {
namespace {

// Decodes one UTF-8 character at `i`; invalid bytes decode as themselves so a
// malformed text still gets a position (Python hands us valid UTF-8).
char32_t next_char(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + len > s.size()) len = 1;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool is_html_special(char32_t c) { return c == '"' || c == '&' || c == '\'' || c == '<' || c == '>'; }

bool is_invisible(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if ((c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F) return true;
  if (c == 0x3000 || c == 0xAD || c == 0x34F || c == 0x61C || c == 0x180E) return true;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069)) return true;
  return c == 0xFEFF;
}

tl::unexpected<ValidationError> fail(std::string m) { return tl::unexpected(ValidationError{std::move(m)}); }

struct Rules {
  std::string_view label;
  std::size_t max;
  bool controls = true;
  bool html = false;
};

Check common(std::string_view value, const Rules& r) {
  if (value.empty()) return fail(std::string(r.label) + " must not be empty");
  if (value.size() > r.max) {
    return fail(std::string(r.label) + " exceeds maximum length (" + std::to_string(value.size()) + " > " +
                std::to_string(r.max) + " bytes)");
  }
  if (r.controls) {
    if (auto c = reject_control_chars(value, r.label); !c) return c;
  }
  if (r.html) {
    if (auto c = reject_html_special_chars(value, r.label); !c) return c;
  }
  return {};
}

template <class Pred>
bool all_chars(std::string_view s, Pred p) {
  for (std::size_t i = 0; i < s.size();) {
    if (!p(next_char(s, i))) return false;
  }
  return true;
}

bool ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size();) {
    std::size_t start = i;
    char32_t c = next_char(value, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (is_control(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.append(value.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

Check reject_control_chars(std::string_view value, std::string_view label) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < value.size(); ++pos) {
    if (is_control(next_char(value, i))) {
      return fail(std::string(label) + " contains control character at position " + std::to_string(pos));
    }
  }
  return {};
}

Check reject_html_special_chars(std::string_view value, std::string_view label) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < value.size(); ++pos) {
    char32_t c = next_char(value, i);
    if (is_html_special(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
      return fail(std::string(label) + " contains HTML-special character U+" + buf + " at position " +
                  std::to_string(pos));
    }
  }
  return {};
}

Check validate_user_string(std::string_view value, std::string_view label, std::size_t max_bytes) {
  return common(value, {label, max_bytes, true, true});
}

Check validate_did(std::string_view value) {
  if (auto c = common(value, {"DID", 512}); !c) return c;
  if (value.size() < 4 || value.substr(0, 4) != "did:") return fail("DID must start with 'did:', got " + quoted(value));
  auto rest = value.substr(4);
  auto colon = rest.find(':');
  if (rest.empty() || colon == std::string_view::npos) {
    return fail("DID must match 'did:{method}:{id}' format, got " + quoted(value));
  }
  auto method = rest.substr(0, colon);
  bool ok = !method.empty() && all_chars(method, [](char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
  if (!ok) {
    return fail("DID method must be non-empty lowercase alphanumeric, got " + quoted(method) + " in " + quoted(value));
  }
  return {};
}

Check validate_deploy_id(std::string_view value) {
  if (auto c = common(value, {"deploy_id", 128}); !c) return c;
  for (char ch : value) {
    auto b = static_cast<unsigned char>(ch);
    if (!(ascii_alnum(b) || b == '-' || b == '_')) {
      return fail("deploy_id contains invalid characters: expected alphanumeric, hyphens, or underscores, got " +
                  quoted(value));
    }
  }
  return {};
}

Check validate_outlet_id(std::string_view value) {
  if (auto c = common(value, {"outlet_id", 128}); !c) return c;
  if (!all_chars(value, [](char32_t c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      })) {
    return fail("outlet_id contains invalid characters: expected [a-z0-9_-], got " + quoted(value));
  }
  return {};
}

Check validate_relay_url(std::string_view value) {
  if (auto c = common(value, {"relay URL", 2048}); !c) return c;
  for (std::string_view p : {"ws://", "wss://", "http://", "https://"}) {
    if (value.substr(0, p.size()) == p) return {};
  }
  return fail("relay URL must start with ws://, wss://, http://, or https://, got " + quoted(value));
}

Check validate_context_id(std::string_view value) {
  if (auto c = common(value, {"context_id", 256}); !c) return c;
  if (!all_chars(value, [](char32_t c) { return ascii_alnum(c) || c == '-' || c == '_'; })) {
    return fail("context_id contains invalid characters: expected alphanumeric, hyphens, or underscores, got " +
                quoted(value));
  }
  return {};
}

Check validate_mcp_handle(std::string_view value) { return common(value, {"MCP handle", 256}); }
Check validate_ucan_token(std::string_view value) { return common(value, {"UCAN token", 65536}); }

Check validate_outlet_name(std::string_view value) {
  if (auto c = common(value, {"outlet name", 256, true, true}); !c) return c;
  if (value.find_first_of("{}") != std::string_view::npos) {
    return fail("outlet name must not contain '{' or '}' (format string risk), got " + quoted(value));
  }
  return {};
}

Check validate_storage_path(std::string_view value) { return common(value, {"storage path", 4096}); }
Check validate_capability_uri(std::string_view value) { return common(value, {"capability URI", 1024, true, true}); }

Check validate_transport_mode(std::string_view value) {
  if (auto c = common(value, {"transport mode", 64, false, false}); !c) return c;
  if (value != "stdio" && value != "sse") return fail("transport must be 'stdio' or 'sse', got " + quoted(value));
  return {};
}

Check validate_governance_reason(std::string_view value) {
  if (auto c = validate_user_string(value, "governance reason", 4096); !c) return c;
  for (std::size_t i = 0; i < value.size();) {
    if (!is_invisible(next_char(value, i))) return {};
  }
  return fail("governance reason must contain visible content");
}

Check validate_attestation_fields(std::string_view platform, std::string_view handle, std::string_view proof) {
  if (auto c = common(platform, {"platform", 256, true, true}); !c) return c;
  if (auto c = common(handle, {"handle", 256, true, true}); !c) return c;
  return common(proof, {"proof", 65536, true, false});
}

}  // namespace qor::ffi::common::validate
