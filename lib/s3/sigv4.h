#pragma once
// AWS Signature Version 4 for requests signed in the Authorization header.
#include <string>
#include <utility>
#include <vector>

namespace s3 {

struct Credentials {
  std::string access_key;
  std::string secret_key;
};

struct SigningRequest {
  std::string method;  // "GET", "PUT", ...
  std::string path;    // raw path, "/bucket/key"; encoded here
  std::vector<std::pair<std::string, std::string>> query;    // raw names and values
  std::vector<std::pair<std::string, std::string>> headers;  // every header to sign, "host" included
  std::string payload_sha256_hex;
};

// RFC 3986 encoding as the signature wants it: unreserved characters stay,
// everything else becomes %XX; '/' stays only when keep_slash.
std::string uri_encode(std::string_view text, bool keep_slash);

std::string canonical_query(const SigningRequest& request);
std::string canonical_request(const SigningRequest& request);
// Value of the Authorization header. amz_date is "YYYYMMDDTHHMMSSZ".
std::string authorization(const SigningRequest& request, const Credentials& credentials, const std::string& region,
                          const std::string& service, const std::string& amz_date);

}  // namespace s3
