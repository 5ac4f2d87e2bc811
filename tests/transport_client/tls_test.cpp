// wss:// through a test certificate authority made at test time and trusted
// through SSL_CERT_FILE; a TLS front forwards to the relay on loopback.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fixture.h"

namespace {
using namespace client_test;
namespace ssl = asio::ssl;
namespace fs = std::filesystem;
using asio::use_awaitable;

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A CA and two server certificates: one for localhost and 127.0.0.1, one for another name.
struct TestPki {
  fs::path dir;
  TestPki() {
    dir = fs::path(::testing::TempDir()) / ("qor-pki-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string d = dir.string();
    EXPECT_EQ(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=qor-test-ca"
                  " -keyout " + d + "/ca.key -out " + d + "/ca.pem"),
              0);
    issue("server", "subjectAltName=DNS:localhost,IP:127.0.0.1");
    issue("other", "subjectAltName=DNS:other.example");
    // A second, unrelated authority.
    EXPECT_EQ(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=stranger"
                  " -keyout " + d + "/stranger.key -out " + d + "/stranger.pem"),
              0);
  }
  ~TestPki() { fs::remove_all(dir); }
  void issue(const std::string& name, const std::string& san) {
    std::string d = dir.string();
    std::ofstream(dir / (name + ".ext")) << san << "\nbasicConstraints=CA:FALSE\n";
    EXPECT_EQ(run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" + name + " -keyout " + d +
                  "/" + name + ".key -out " + d + "/" + name + ".csr"),
              0);
    EXPECT_EQ(run("openssl x509 -req -days 1 -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
                  "/ca.key -CAcreateserial -extfile " + d + "/" + name + ".ext -out " + d + "/" + name + ".pem"),
              0);
  }
  std::string file(const std::string& name) const { return (dir / name).string(); }
};

// Terminates TLS and forwards the bytes to a plain TCP port.
class TlsFront {
 public:
  TlsFront(const std::string& cert, const std::string& key, std::uint16_t upstream)
      : acceptor_(io_), upstream_(upstream) {
    ctx_.use_certificate_chain_file(cert);
    ctx_.use_private_key_file(key, ssl::context::pem);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TlsFront() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  template <class From, class To>
  static asio::awaitable<void> pipe(std::shared_ptr<From> from, std::shared_ptr<To> to) {
    std::array<char, 16384> buf;
    for (;;) {
      boost::system::error_code ec;
      auto n = co_await from->async_read_some(asio::buffer(buf), asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      co_await asio::async_write(*to, asio::buffer(buf, n), asio::redirect_error(use_awaitable, ec));
      if (ec) break;
    }
    boost::system::error_code ignored;
    beast::get_lowest_layer(*from).close(ignored);
    beast::get_lowest_layer(*to).close(ignored);
  }
  asio::awaitable<void> session(tcp::socket socket) {
    auto tls = std::make_shared<ssl::stream<tcp::socket>>(std::move(socket), ctx_);
    boost::system::error_code ec;
    co_await tls->async_handshake(ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    auto up = std::make_shared<tcp::socket>(io_);
    co_await up->async_connect({asio::ip::make_address("127.0.0.1"), upstream_}, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(io_, pipe(up, tls), asio::detached);
    co_await pipe(tls, up);
  }
  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      auto socket = co_await acceptor_.async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io_, session(std::move(socket)), asio::detached);
    }
  }

  ssl::context ctx_{ssl::context::tls_server};
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t upstream_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

struct CertFile {
  explicit CertFile(const std::string& path) { ::setenv("SSL_CERT_FILE", path.c_str(), 1); }
  ~CertFile() { ::unsetenv("SSL_CERT_FILE"); }
};

TEST(SecureRelay, TrustedThroughTheTestAuthority) {
  TestPki pki;
  TestRelay relay;
  TlsFront front(pki.file("server.pem"), pki.file("server.key"), relay.port());
  TlsFront wrong_name(pki.file("other.pem"), pki.file("other.key"), relay.port());
  std::string port = std::to_string(front.port());
  CertFile trust(pki.file("ca.pem"));

  std::uint8_t round = 0;
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    ++round;  // a fresh blob each round: a relay may treat a repeated blob as already delivered
    auto a = connect("wss://" + host + ":" + port + "/", quick_options());
    auto b = connect("wss://" + host + ":" + port + "/", quick_options());
    ASSERT_TRUE(a && b) << host;
    auto stream = b->subscribe(rid(1), std::nullopt);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(a->send(envelope(rid(1), {4, 2, round})));
    auto e = (*stream)->next(10s);
    ASSERT_NE(as<TransportEvent::Envelope>(e), nullptr);
    EXPECT_EQ(as<TransportEvent::Envelope>(e)->envelope.encrypted_blob, (util::Bytes{4, 2, round}));
    ASSERT_TRUE(b->unsubscribe(rid(1)));
  }

  // The certificate must name the host dialled.
  auto mismatch = NativeRelayClient::connect_with_bearer("wss://localhost:" + std::to_string(wrong_name.port()) + "/",
                                                         std::nullopt, quick_options());
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().to_string().starts_with("connection failed: TLS handshake failed"))
      << mismatch.error().to_string();
}

TEST(SecureRelay, UntrustedAuthorityIsRefused) {
  TestPki pki;
  TestRelay relay;
  TlsFront front(pki.file("server.pem"), pki.file("server.key"), relay.port());
  CertFile trust(pki.file("stranger.pem"));
  auto r = NativeRelayClient::connect_with_bearer("wss://localhost:" + std::to_string(front.port()) + "/", std::nullopt,
                                                  quick_options());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("connection failed: TLS handshake failed")) << r.error().to_string();
}

}  // namespace
