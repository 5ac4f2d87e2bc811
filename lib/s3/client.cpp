#include "s3/client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <ctime>

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace s3 {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view META_PREFIX = "x-amz-meta-";

std::string amz_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Text between the first <tag> and its </tag> after `from`.
std::optional<std::string_view> element(std::string_view xml, std::string_view tag, std::size_t from = 0,
                                        std::size_t* end = nullptr) {
  const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  auto a = xml.find(open, from);
  if (a == std::string_view::npos) return std::nullopt;
  a += open.size();
  auto b = xml.find(close, a);
  if (b == std::string_view::npos) return std::nullopt;
  if (end) *end = b + close.size();
  return xml.substr(a, b - a);
}

tl::expected<std::string, std::string> xml_unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    auto semi = s.find(';', i);
    if (semi == std::string_view::npos) return tl::unexpected(std::string("bad entity in listing"));
    auto ent = s.substr(i + 1, semi - i - 1);
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      unsigned long cp = ent[1] == 'x' ? std::strtoul(std::string(ent.substr(2)).c_str(), nullptr, 16)
                                       : std::strtoul(std::string(ent.substr(1)).c_str(), nullptr, 10);
      if (cp == 0 || cp > 0x10FFFF) return tl::unexpected(std::string("bad entity in listing"));
      // UTF-8 encode the code point.
      if (cp < 0x80) out += static_cast<char>(cp);
      else if (cp < 0x800) out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3F));
      else if (cp < 0x10000)
        out += static_cast<char>(0xE0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            out += static_cast<char>(0x80 | (cp & 0x3F));
      else
        out += static_cast<char>(0xF0 | (cp >> 18)), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      return tl::unexpected("unknown entity &" + std::string(ent) + "; in listing");
    }
    i = semi;
  }
  return out;
}

struct Response {
  unsigned status = 0;
  Metadata metadata;
  bool has_metadata = false;
  util::Bytes body;
};

// The service's error code and message from an error document, when there is one.
std::string describe(const Response& r) {
  std::string_view xml(reinterpret_cast<const char*>(r.body.data()), r.body.size());
  std::string out = "HTTP " + std::to_string(r.status);
  if (auto code = element(xml, "Code")) out += " " + std::string(*code);
  if (auto msg = element(xml, "Message")) out += ": " + std::string(*msg);
  return out;
}

std::string error_code(const Response& r) {
  std::string_view xml(reinterpret_cast<const char*>(r.body.data()), r.body.size());
  auto code = element(xml, "Code");
  return code ? std::string(*code) : std::string();
}

struct Request {
  http::verb verb;
  std::string path;  // raw
  std::vector<std::pair<std::string, std::string>> query;
  util::ByteView body;
  const Metadata* metadata = nullptr;
};

// Sends one request on a fresh connection and reads the whole response, all
// within the configured time.
Result<Response> perform(const Config& config, asio::ssl::context* tls, const Request& req) {
  const bool default_port = config.port == (tls ? 443 : 80);
  const std::string host = default_port ? config.host : config.host + ":" + std::to_string(config.port);
  const std::string payload_hash = util::hex_encode(primitives::sha256(req.body));
  const std::string date = amz_now();

  SigningRequest signing;
  signing.method = std::string(http::to_string(req.verb));
  signing.path = req.path;
  signing.query = req.query;
  signing.headers = {{"host", host}, {"x-amz-content-sha256", payload_hash}, {"x-amz-date", date}};
  if (req.metadata) {
    for (const auto& [name, value] : *req.metadata) signing.headers.emplace_back(std::string(META_PREFIX) + name, value);
  }
  signing.payload_sha256_hex = payload_hash;

  std::string target = uri_encode(req.path, true);
  if (auto q = canonical_query(signing); !q.empty()) target += "?" + q;

  http::request<http::vector_body<std::uint8_t>> request{req.verb, target, 11};
  for (const auto& [name, value] : signing.headers) request.set(name, value);
  request.set(http::field::authorization, authorization(signing, config.credentials, config.region, "s3", date));
  request.body().assign(req.body.begin(), req.body.end());
  request.prepare_payload();

  asio::io_context io;
  beast::flat_buffer buffer;
  http::response_parser<http::vector_body<std::uint8_t>> parser;
  parser.body_limit(config.max_body_size);
  if (req.verb == http::verb::head) parser.skip(true);

  beast::error_code failure;
  std::string failed_step;
  bool head_done = false;
  auto fail = [&](const char* step, beast::error_code ec) {
    failure = ec;
    failed_step = step;
  };

  // The exchange after the connection (and the TLS handshake) is up.
  auto exchange = [&](auto& stream) {
    http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
      if (ec) return fail("send", ec);
      http::async_read_header(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
        if (ec) return fail("receive", ec);
        head_done = true;
        if (parser.is_done()) return;
        http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
          if (ec) return fail("receive body", ec);
        });
      });
    });
  };

  tcp::resolver resolver(io);
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  beast::tcp_stream* lowest;
  if (tls) {
    secure.emplace(io, *tls);
    lowest = &beast::get_lowest_layer(*secure);
    // Server name for the handshake and the name the certificate must carry.
    if (!SSL_set_tlsext_host_name(secure->native_handle(), config.host.c_str())) {
      return tl::unexpected(Error{Error::Kind::Other, "tls: cannot set the server name"});
    }
    secure->set_verify_callback(asio::ssl::host_name_verification(config.host));
  } else {
    plain.emplace(io);
    lowest = &*plain;
  }
  lowest->expires_after(config.timeout);
  resolver.async_resolve(config.host, std::to_string(config.port),
                         [&](beast::error_code ec, tcp::resolver::results_type results) {
    if (ec) return fail("resolve", ec);
    lowest->async_connect(results, [&](beast::error_code ec, const tcp::endpoint&) {
      if (ec) return fail("connect", ec);
      if (!secure) return exchange(*plain);
      secure->async_handshake(asio::ssl::stream_base::client, [&](beast::error_code ec) {
        if (ec) return fail("tls handshake", ec);
        exchange(*secure);
      });
    });
  });
  io.run();
  beast::error_code ignored;
  lowest->socket().shutdown(tcp::socket::shutdown_both, ignored);

  if (failure) {
    Error e{head_done ? Error::Kind::BodyRead : Error::Kind::Other, failed_step + ": " + failure.message()};
    return tl::unexpected(e);
  }
  Response out;
  auto& res = parser.get();
  out.status = res.result_int();
  for (const auto& field : res) {
    std::string name = lower(std::string_view(field.name_string().data(), field.name_string().size()));
    if (name.starts_with(META_PREFIX)) {
      out.metadata[name.substr(META_PREFIX.size())] = std::string(field.value());
      out.has_metadata = true;
    }
  }
  out.body = std::move(res.body());
  return out;
}

Result<void> expect_success(Result<Response> r) {
  if (!r) return tl::unexpected(r.error());
  if (r->status / 100 != 2) return tl::unexpected(Error{Error::Kind::Other, describe(*r)});
  return {};
}

std::string object_path(const std::string& bucket, const std::string& key) { return "/" + bucket + "/" + key; }

}  // namespace

tl::expected<Config, std::string> Config::from_endpoint(const std::string& endpoint, Credentials credentials) {
  Config c;
  std::string rest;
  if (endpoint.starts_with("https://")) {
    c.tls = true;
    rest = endpoint.substr(8);
  } else if (endpoint.starts_with("http://")) {
    c.tls = false;
    rest = endpoint.substr(7);
  } else {
    return tl::unexpected("endpoint must start with https:// or http://: " + endpoint);
  }
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  c.credentials = std::move(credentials);
  c.port = c.tls ? 443 : 80;
  auto colon = rest.rfind(':');
  if (colon == std::string::npos) {
    c.host = rest;
  } else {
    c.host = rest.substr(0, colon);
    char* end = nullptr;
    unsigned long port = std::strtoul(rest.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port == 0 || port > 65535) return tl::unexpected("bad port in endpoint: " + endpoint);
    c.port = static_cast<std::uint16_t>(port);
  }
  if (c.host.empty() || c.host.find_first_of("/?#@") != std::string::npos) {
    return tl::unexpected("bad host in endpoint: " + endpoint);
  }
  return c;
}

Client::Client(Config config) : config_(std::move(config)) {
  if (!config_.tls) return;
  tls_ = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  tls_->set_verify_mode(asio::ssl::verify_peer);
  beast::error_code ec;
  if (config_.ca_file.empty()) {
    tls_->set_default_verify_paths(ec);
  } else {
    tls_->load_verify_file(config_.ca_file, ec);
  }
  // A trust store that cannot be read leaves nothing trusted: every handshake
  // then fails verification, which is reported per request.
  (void)ec;
}

Result<void> Client::create_bucket(const std::string& bucket) {
  return expect_success(perform(config_, tls_.get(), {http::verb::put, "/" + bucket, {}, {}, nullptr}));
}

Result<void> Client::put_object(const std::string& bucket, const std::string& key, util::ByteView body,
                                const Metadata& metadata) {
  return expect_success(perform(config_, tls_.get(), {http::verb::put, object_path(bucket, key), {}, body, &metadata}));
}

Result<Object> Client::get_object(const std::string& bucket, const std::string& key) {
  auto r = perform(config_, tls_.get(), {http::verb::get, object_path(bucket, key), {}, {}, nullptr});
  if (!r) return tl::unexpected(r.error());
  if (r->status == 404 && error_code(*r) == "NoSuchKey") return tl::unexpected(Error{Error::Kind::NoSuchKey, describe(*r)});
  if (r->status / 100 != 2) return tl::unexpected(Error{Error::Kind::Other, describe(*r)});
  Object o;
  if (r->has_metadata) o.metadata = std::move(r->metadata);
  o.body = std::move(r->body);
  return o;
}

Result<std::optional<Metadata>> Client::head_object(const std::string& bucket, const std::string& key) {
  auto r = perform(config_, tls_.get(), {http::verb::head, object_path(bucket, key), {}, {}, nullptr});
  if (!r) return tl::unexpected(r.error());
  if (r->status == 404) return tl::unexpected(Error{Error::Kind::NotFound, "HTTP 404 NotFound"});
  if (r->status / 100 != 2) return tl::unexpected(Error{Error::Kind::Other, describe(*r)});
  if (!r->has_metadata) return std::optional<Metadata>{};
  return std::optional<Metadata>{std::move(r->metadata)};
}

Result<ListPage> Client::list_objects_v2(const std::string& bucket, const std::string& prefix,
                                         const std::optional<std::string>& continuation_token) {
  Request req{http::verb::get, "/" + bucket, {{"list-type", "2"}, {"prefix", prefix}}, {}, nullptr};
  if (continuation_token) req.query.emplace_back("continuation-token", *continuation_token);
  if (config_.list_page_size) req.query.emplace_back("max-keys", std::to_string(config_.list_page_size));
  auto r = perform(config_, tls_.get(), req);
  if (!r) return tl::unexpected(r.error());
  if (r->status / 100 != 2) return tl::unexpected(Error{Error::Kind::Other, describe(*r)});
  auto page = parse_list_page(std::string_view(reinterpret_cast<const char*>(r->body.data()), r->body.size()));
  if (!page) return tl::unexpected(Error{Error::Kind::Other, page.error()});
  return *page;
}

Result<void> Client::delete_object(const std::string& bucket, const std::string& key) {
  return expect_success(perform(config_, tls_.get(), {http::verb::delete_, object_path(bucket, key), {}, {}, nullptr}));
}

tl::expected<ListPage, std::string> parse_list_page(std::string_view xml) {
  if (xml.find("<ListBucketResult") == std::string_view::npos) {
    return tl::unexpected(std::string("not a listing result"));
  }
  ListPage page;
  std::size_t pos = 0, end = 0;
  while (auto contents = element(xml, "Contents", pos, &end)) {
    pos = end;
    auto key = element(*contents, "Key");
    if (!key) {
      page.keys.emplace_back(std::nullopt);
      continue;
    }
    auto text = xml_unescape(*key);
    if (!text) return tl::unexpected(text.error());
    page.keys.emplace_back(std::move(*text));
  }
  auto truncated = element(xml, "IsTruncated");
  page.is_truncated = truncated && *truncated == "true";
  if (auto token = element(xml, "NextContinuationToken")) {
    auto text = xml_unescape(*token);
    if (!text) return tl::unexpected(text.error());
    page.next_continuation_token = std::move(*text);
  }
  return page;
}

}  // namespace s3
