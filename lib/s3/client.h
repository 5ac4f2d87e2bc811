#pragma once
// A small S3 client: the object calls a blob store needs, signed with AWS
// Signature Version 4, over HTTP/1.1 (TLS with a verified peer, or plain HTTP
// for a local endpoint), path-style addressing, one connection per request.
// Blocking; safe to use from many threads at once.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "s3/sigv4.h"

namespace boost::asio::ssl {
class context;
}

namespace s3 {

struct Config {
  std::string host;            // host name or address of the endpoint
  std::uint16_t port = 443;
  bool tls = true;
  std::string ca_file;         // PEM certificates to trust; empty: the system's
  std::string region = "us-east-1";
  Credentials credentials;
  std::chrono::milliseconds timeout{10'000};  // for each request as a whole
  // Keys per listing page; 0 leaves it to the service (1000 on AWS).
  std::uint32_t list_page_size = 0;
  std::size_t max_body_size = 64u << 20;      // refuse larger responses

  // From "https://host[:port]" or "http://host[:port]".
  static tl::expected<Config, std::string> from_endpoint(const std::string& endpoint, Credentials credentials);
};

struct Error {
  enum class Kind {
    NoSuchKey,  // GetObject of a missing key
    NotFound,   // HeadObject of a missing key
    BodyRead,   // the response head arrived but its body did not
    Other,
  };
  Kind kind = Kind::Other;
  std::string description;
};

template <class T>
using Result = tl::expected<T, Error>;

using Metadata = std::map<std::string, std::string>;

struct Object {
  std::optional<Metadata> metadata;  // none when the response carried no user metadata
  util::Bytes body;
};

struct ListPage {
  std::vector<std::optional<std::string>> keys;  // in the service's order
  bool is_truncated = false;
  std::optional<std::string> next_continuation_token;
};

class Client {
 public:
  explicit Client(Config config);

  Result<void> create_bucket(const std::string& bucket);
  Result<void> put_object(const std::string& bucket, const std::string& key, util::ByteView body,
                          const Metadata& metadata);
  Result<Object> get_object(const std::string& bucket, const std::string& key);
  Result<std::optional<Metadata>> head_object(const std::string& bucket, const std::string& key);
  Result<ListPage> list_objects_v2(const std::string& bucket, const std::string& prefix,
                                   const std::optional<std::string>& continuation_token);
  Result<void> delete_object(const std::string& bucket, const std::string& key);

  const Config& config() const { return config_; }

 private:
  Config config_;
  std::shared_ptr<boost::asio::ssl::context> tls_;  // set when config_.tls
};

// Reads a ListObjectsV2 result document.
tl::expected<ListPage, std::string> parse_list_page(std::string_view xml);

}  // namespace s3
