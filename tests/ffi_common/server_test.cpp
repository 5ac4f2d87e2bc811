#include "ffi/common/server.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <thread>

#include "ffi/common/custody_parse.h"

namespace qor::ffi::common {
namespace {

namespace asio = boost::asio;
using server::ServerError;

TEST(Launcher, UserMessagesHideTheCause) {
  struct Case {
    ServerError::Kind kind;
    const char* display;
    const char* user;
  };
  for (const auto& c : std::initializer_list<Case>{
           {ServerError::Kind::Relay, "relay error: /secret/path", "relay startup failed"},
           {ServerError::Kind::Node, "node error: /secret/path", "node startup failed"},
           {ServerError::Kind::Storage, "storage error: /secret/path", "storage initialization failed"},
           {ServerError::Kind::PassphraseRequired, "passphrase required for persistent node identity",
            "passphrase required for persistent node identity"},
           {ServerError::Kind::Io, "io error: /secret/path", "I/O error during server operation"},
           {ServerError::Kind::Platform, "platform error: /secret/path", "platform error during server operation"},
       }) {
    ServerError e(c.kind, "/secret/path");
    EXPECT_EQ(e.to_string(), c.display);
    EXPECT_EQ(e.user_message(), c.user);
  }
}

TEST(Launcher, DataDirectoryChecks) {
  struct Case {
    std::string dir;
    const char* error;  // null: accepted
  };
  for (const auto& c : std::initializer_list<Case>{
           {"", "io error: data directory path must not be empty"},
           {std::string(4097, 'a'), "io error: data directory path exceeds 4096 bytes"},
           {std::string("a\0b", 3), "io error: data directory path contains null bytes"},
           {"a/../b", "io error: data directory path must not contain '..' components"},
           {std::string(4096, 'a'), nullptr},
           {"/abs/./x..y/.z", nullptr},
       }) {
    auto r = server::validate_data_dir(c.dir);
    if (c.error) {
      ASSERT_FALSE(r) << c.dir.substr(0, 20);
      EXPECT_EQ(r.error().to_string(), c.error);
    } else {
      EXPECT_TRUE(r) << c.dir.substr(0, 20);
    }
  }
}

struct Runtime {
  asio::io_context io;
  asio::thread_pool blocking{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  ~Runtime() {
    work.reset();
    io.stop();
    thread.join();
    blocking.join();
  }
  server::Executors executors() { return {io.get_executor(), blocking.get_executor()}; }
};

TEST(Launcher, LocalRelayCreatesItsDirectoryPrivateAndStops) {
  Runtime rt;
  auto dir = std::filesystem::temp_directory_path() / ("qor-launcher-" + std::to_string(::getpid())) / "x" / "y";
  std::filesystem::remove_all(dir.parent_path().parent_path());
  auto relay = server::start_relay_local(dir.string(), rt.executors());
  ASSERT_TRUE(relay) << relay.error().to_string();
  EXPECT_EQ(relay->relay_url(), "ws://127.0.0.1:" + std::to_string(relay->port()) + "/qor/v1");
  auto perms = std::filesystem::status(dir).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::exists(dir / server::RELAY_BLOB_FILE));
  EXPECT_FALSE(relay->is_shutdown());
  relay->shutdown();
  relay->shutdown();
  EXPECT_TRUE(relay->is_shutdown());
  std::filesystem::remove_all(dir.parent_path().parent_path());
}

TEST(CustodyParse, KeyIds) {
  using custody_parse::parse_handle;
  EXPECT_EQ(parse_handle("+5"), 5u);
  EXPECT_EQ(parse_handle("005"), 5u);
  EXPECT_EQ(parse_handle("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-5", "18446744073709551616", " 5", "5 ", "++5", "5a"}) {
    EXPECT_FALSE(parse_handle(bad)) << bad;
  }
  std::vector<std::uint8_t> ok(32, 1);
  ok.push_back('1');
  ok.push_back('2');
  auto kp = custody_parse::unpack_pseudonym(ok, "derive_pseudonym");
  ASSERT_TRUE(kp);
  EXPECT_EQ(kp->handle.value, 12u);
}

}  // namespace
}  // namespace qor::ffi::common
