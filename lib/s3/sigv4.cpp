#include "s3/sigv4.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "bytes/bytes.h"
#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace s3 {

namespace {

std::string lower_sigv4(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Header values are trimmed and inner runs of blanks squeezed to one.
std::string squeeze(const std::string& v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string sha256_hex(std::string_view s) { return util::hex_encode(primitives::sha256(util::as_bytes(s))); }

util::Bytes hmac(util::ByteView key, std::string_view data) { return primitives::hmac_sha256(key, util::as_bytes(data)); }

// Sorted lower_sigv4-case names with their values (repeated names joined by commas).
std::map<std::string, std::string> sorted_headers(const SigningRequest& r) {
  std::map<std::string, std::string> h;
  for (const auto& [name, value] : r.headers) {
    auto& slot = h[lower_sigv4(name)];
    slot += slot.empty() ? squeeze(value) : "," + squeeze(value);
  }
  return h;
}

std::string signed_header_list(const std::map<std::string, std::string>& h) {
  std::string out;
  for (const auto& [name, _] : h) out += (out.empty() ? "" : ";") + name;
  return out;
}

}  // namespace

std::string uri_encode(std::string_view text, bool keep_slash) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string canonical_query(const SigningRequest& r) {
  std::vector<std::pair<std::string, std::string>> q;
  for (const auto& [k, v] : r.query) q.emplace_back(uri_encode(k, false), uri_encode(v, false));
  std::sort(q.begin(), q.end());
  std::string out;
  for (const auto& [k, v] : q) out += (out.empty() ? "" : "&") + k + "=" + v;
  return out;
}

std::string canonical_request(const SigningRequest& r) {
  auto headers = sorted_headers(r);
  std::string out = r.method + "\n" + uri_encode(r.path.empty() ? "/" : r.path, true) + "\n" + canonical_query(r) + "\n";
  for (const auto& [name, value] : headers) out += name + ":" + value + "\n";
  out += "\n" + signed_header_list(headers) + "\n" + r.payload_sha256_hex;
  return out;
}

std::string authorization(const SigningRequest& r, const Credentials& c, const std::string& region,
                          const std::string& service, const std::string& amz_date) {
  const std::string date = amz_date.substr(0, 8);
  const std::string scope = date + "/" + region + "/" + service + "/aws4_request";
  const std::string to_sign =
      "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" + sha256_hex(canonical_request(r));
  auto k = hmac(util::as_bytes("AWS4" + c.secret_key), date);
  k = hmac(k, region);
  k = hmac(k, service);
  k = hmac(k, "aws4_request");
  const std::string signature = util::hex_encode(hmac(k, to_sign));
  return "AWS4-HMAC-SHA256 Credential=" + c.access_key + "/" + scope +
         ",SignedHeaders=" + signed_header_list(sorted_headers(r)) + ",Signature=" + signature;
}

}  // namespace s3
