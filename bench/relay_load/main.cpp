// Load generator for the relay on loopback. It measures
//   publish:  PUBLISH acknowledgements per second into one relay (1 KiB blobs,
//             several connections pipelining), per blob store, beside the
//             ceiling: the same clients against a bare WebSocket server on
//             the relay's stack that answers each message with a fixed frame;
//   fanout:   publish-to-delivery latency (median, 99th percentile) with 1, 100
//             and 1,000 subscribers of one routing id;
//   idle:     resident memory per idle connection at 10,000 connections.
// Rate limits and connection caps are raised through RelayServerConfig.
// Run:  relay_load_bench [--phases=idle,publish,fanout] [--help]
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ceiling.h"
#include "clients.h"
#include "system.h"
#include "transport/blob_store/embedded.h"
#include "transport/blob_store/in_memory.h"
#include "transport/server/server.h"
#include "transport/server/server_state.h"

extern char** environ;

namespace relay_load {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qor::transport::native::BlobStorage;
using qor::transport::native::EmbeddedBlobStore;
using qor::transport::native::InMemoryBlobStorage;
using qor::transport::native::RelayServer;
using qor::transport::native::ServerState;
using qor::transport::native::StartedRelay;
using qor::transport::relay::RelayServerConfig;

struct Options {
  std::set<std::string> phases{"idle", "publish", "fanout"};
  std::vector<std::string> stores{"memory", "lmdb"};
  double warmup_s = 1.0;
  double duration_s = 5.0;
  std::size_t connections = 8;
  std::size_t window = 64;
  std::size_t blob = 1024;
  std::size_t repeat = 0;
  std::vector<std::size_t> subscribers{1, 100, 1000};
  std::size_t fanout_blobs = 500;
  std::size_t fanout_interval_us = 10'000;
  std::size_t fanout_rate = 10'000;
  std::size_t idle = 10'000;
  int server_threads = 4;
  int blocking_threads = 4;
  int client_threads = 3;
  std::string lmdb_dir;  // default: a fresh folder under the temp directory
  // Child mode for the idle phase.
  bool idle_client = false;
  std::uint16_t port = 0;
};

constexpr const char* USAGE =
    "relay_load_bench [options]\n"
    "  --phases=idle,publish,fanout   which measurements to run (default all, in that order)\n"
    "  --stores=memory,lmdb           blob stores of the publish phase\n"
    "  --connections=8 --window=64    publishing connections and PUBLISH records in flight on each\n"
    "  --warmup=1 --duration=5        seconds of the publish phase before and while counting\n"
    "  --blob=1024                    blob size in bytes\n"
    "  --repeat=0                     distinct blobs per publishing connection, cycled (0: all new);\n"
    "                                 with a warm-up that stores them all, the count is of re-publishes\n"
    "  --subscribers=1,100,1000       subscriber counts of the fan-out phase\n"
    "  --fanout-blobs=500 --fanout-interval-us=10000   blobs published per count (at most), least spacing\n"
    "  --fanout-rate=10000            deliveries per second at most (spacing grows with the subscribers)\n"
    "  --idle=10000                   idle connections of the memory phase\n"
    "  --server-threads=4 --blocking-threads=4 --client-threads=3\n"
    "  --lmdb-dir=PATH                where the LMDB file goes (default: a temporary folder)\n";

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") return std::nullopt;
    if (a == "--idle-client") {
      o.idle_client = true;
      continue;
    }
    auto eq = a.find('=');
    if (!a.starts_with("--") || eq == std::string::npos) {
      std::fprintf(stderr, "unknown argument: %s\n", a.c_str());
      return std::nullopt;
    }
    std::string key = a.substr(2, eq - 2), value = a.substr(eq + 1);
    auto num = [&] { return static_cast<std::size_t>(std::stoull(value)); };
    try {
      if (key == "phases") {
        auto list = split(value);
        o.phases = {list.begin(), list.end()};
      } else if (key == "stores") o.stores = split(value);
      else if (key == "warmup") o.warmup_s = std::stod(value);
      else if (key == "duration") o.duration_s = std::stod(value);
      else if (key == "connections") o.connections = num();
      else if (key == "window") o.window = num();
      else if (key == "blob") o.blob = num();
      else if (key == "repeat") o.repeat = num();
      else if (key == "subscribers") {
        o.subscribers.clear();
        for (auto& s : split(value)) o.subscribers.push_back(std::stoull(s));
      } else if (key == "fanout-blobs") o.fanout_blobs = num();
      else if (key == "fanout-interval-us") o.fanout_interval_us = num();
      else if (key == "fanout-rate") o.fanout_rate = num();
      else if (key == "idle") o.idle = num();
      else if (key == "server-threads") o.server_threads = static_cast<int>(num());
      else if (key == "blocking-threads") o.blocking_threads = static_cast<int>(num());
      else if (key == "client-threads") o.client_threads = static_cast<int>(num());
      else if (key == "lmdb-dir") o.lmdb_dir = value;
      else if (key == "port") o.port = static_cast<std::uint16_t>(num());
      else {
        std::fprintf(stderr, "unknown option: --%s\n", key.c_str());
        return std::nullopt;
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "bad value for --%s: %s\n", key.c_str(), value.c_str());
      return std::nullopt;
    }
  }
  return o;
}

// Every admission control opened wide: the relay's own work is what is measured.
RelayServerConfig load_config() {
  RelayServerConfig cfg;
  cfg.publish_rate_per_sec = 1'000'000'000;
  cfg.subscribe_rate_per_min = 1'000'000'000;
  cfg.query_rate_per_sec = 1'000'000'000;
  cfg.max_stored_bytes = ~std::uint64_t{0};
  cfg.max_stored_bytes_per_address = ~std::uint64_t{0};
  cfg.max_stored_bytes_per_routing_id = ~std::uint64_t{0};
  cfg.max_connections = 1'000'000;
  cfg.max_connections_per_ip = 1'000'000;
  cfg.idle_timeout = std::chrono::minutes(10);
  return cfg;
}

// A relay on 127.0.0.1 with its own event threads and blocking pool.
class RelayUnderLoad {
 public:
  RelayUnderLoad(const Options& o, std::shared_ptr<BlobStorage> store)
      : io_(o.server_threads), blocking_(static_cast<std::size_t>(o.blocking_threads)), work_(io_.get_executor()) {
    RelayServer server(load_config(), std::move(store));
    state_ = server.state();
    auto started = server.start(io_.get_executor(), blocking_.get_executor());
    if (!started) {
      std::fprintf(stderr, "relay did not start: %s\n", started.error().to_string().c_str());
      std::exit(1);
    }
    started_ = *started;
    for (int i = 0; i < o.server_threads; ++i)
      threads_.emplace_back([this] {
        ::pthread_setname_np(::pthread_self(), "relay-io");
        io_.run();
      });
  }
  ~RelayUnderLoad() {
    started_.handle.shutdown();
    // Connections whose clients have left end by themselves; give them time.
    for (int i = 0; i < 1000 && connections() > 0; ++i) std::this_thread::sleep_for(10ms);
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    blocking_.join();
  }
  std::uint16_t port() const { return started_.port; }
  std::uint64_t connections() const { return state_->tracker->total(); }

 private:
  asio::io_context io_;
  asio::thread_pool blocking_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<ServerState> state_;
  StartedRelay started_;
};

// The client side's own event threads, apart from the relay's.
class ClientPool {
 public:
  explicit ClientPool(int threads) : io_(threads), work_(io_.get_executor()) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        ::pthread_setname_np(::pthread_self(), "load-client");
        io_.run();
      });
  }
  ~ClientPool() { stop(); }
  // Each connection runs on a strand of its own.
  template <class Awaitable>
  void spawn(Awaitable&& a) {
    asio::co_spawn(asio::make_strand(io_), std::forward<Awaitable>(a), asio::detached);
  }
  double cpu_seconds() {
    double total = 0;
    for (auto& t : threads_) total += thread_cpu_seconds(t);
    return total;
  }
  void stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// ---- publish -----------------------------------------------------------------

struct OpenedStore {
  std::shared_ptr<BlobStorage> store;
  std::string where;
  std::function<void()> cleanup = [] {};
};

std::optional<OpenedStore> open_store(const std::string& kind, const Options& o) {
  if (kind == "memory")
    return OpenedStore{std::make_shared<InMemoryBlobStorage>(InMemoryBlobStorage::with_capacity(50'000'000, ~std::uint64_t{0})),
                       "process memory"};
  if (kind == "lmdb") {
    fs::path dir = o.lmdb_dir.empty()
                       ? fs::temp_directory_path() / ("qor-relay-load-" + std::to_string(::getpid()))
                       : fs::path(o.lmdb_dir);
    fs::create_directories(dir);
    auto file = dir / "blobs.mdb";
    fs::remove(file);
    fs::remove(dir / "blobs.mdb-lock");
    auto opened = EmbeddedBlobStore::open_with_clock(file.string(), qor::transport::native::system_clock());
    if (!opened) {
      std::fprintf(stderr, "cannot open LMDB store at %s: %s\n", file.c_str(), opened.error().to_string().c_str());
      return std::nullopt;
    }
    bool ours = o.lmdb_dir.empty();
    return OpenedStore{std::make_shared<EmbeddedBlobStore>(std::move(*opened)), file.string(), [dir, file, ours] {
                         std::error_code ignored;
                         if (ours)
                           fs::remove_all(dir, ignored);
                         else {
                           fs::remove(file, ignored);
                           fs::remove(file.string() + "-lock", ignored);
                         }
                       }};
  }
  std::fprintf(stderr, "unknown store: %s (memory or lmdb)\n", kind.c_str());
  return std::nullopt;
}

// What one publish run measured.
struct PublishRun {
  double rate = 0;  // acknowledgements per second while counting
  std::uint64_t counted = 0, errors = 0, connected = 0;
  double measured = 0, server_cpu = 0, clients_cpu = 0;
};

// Loads the server on `port` with pipelining publishers: a warm-up, then
// counts the acknowledgements for the run's duration.
PublishRun run_publishers(std::uint16_t port, const Options& o) {
  PublishRun r;
  ClientPool clients(o.client_threads);
  PublishTally tally;
  for (std::size_t c = 0; c < o.connections; ++c)
    clients.spawn(publish_pipelined(port, static_cast<std::uint32_t>(c), o.window, o.blob, tally, o.repeat));
  wait_for([&] { return tally.connected + tally.failed >= o.connections; }, 10s);
  r.connected = tally.connected;
  std::this_thread::sleep_for(std::chrono::duration<double>(o.warmup_s));
  auto a0 = tally.acks.load();
  auto e0 = tally.errors.load();
  auto t0 = std::chrono::steady_clock::now();
  const double all0 = process_cpu_seconds(), clients0 = clients.cpu_seconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(o.duration_s));
  r.counted = tally.acks.load() - a0;
  r.errors = tally.errors.load() - e0;
  r.measured = seconds_since(t0);
  r.clients_cpu = clients.cpu_seconds() - clients0;
  // The main thread sleeps: the rest of the process is the server.
  r.server_cpu = process_cpu_seconds() - all0 - r.clients_cpu;
  tally.stop = true;
  if (!wait_for([&] { return tally.done >= o.connections; }, 60s))
    std::fprintf(stderr, "  (some publishers were still waiting for answers after 60 s)\n");
  clients.stop();
  r.rate = static_cast<double>(r.counted) / r.measured;
  return r;
}

void print_cpu(const char* who, const PublishRun& r) {
  std::printf("  CPU while counting: %s %.2f cores (%.1f us per publish), clients %.2f cores; %s\n", who,
              r.server_cpu / r.measured,
              r.counted ? r.server_cpu * 1e6 / static_cast<double>(r.counted) : 0.0, r.clients_cpu / r.measured,
              load_average().c_str());
}

// The answer of the ceiling server: what the relay sends for an accepted
// publish (an OK naming the blob id), so the same clients count it.
util::Bytes ceiling_answer() {
  Id32 blob_id{};
  blob_id.fill(0x77);
  using qor::transport::native::protocol::RelayMessage;
  return RelayMessage{RelayMessage::Ok{std::string("p"), blob_id}}.to_bytes().value();
}

void publish_phase(const Options& o) {
  // The ceiling first, with the same clients and event threads as the relay;
  // every store's figure is given against it.
  PublishRun ceiling;
  {
    CeilingServer server(o.server_threads, ceiling_answer());
    ceiling = run_publishers(server.port(), o);
  }
  std::printf(
      "publish  CEILING (bare WebSocket echo of a fixed frame, %d event threads) connections=%zu window=%zu "
      "blob=%zu B: %llu answers in %.2f s = %.0f messages/s (connections opened %llu)\n",
      o.server_threads, o.connections, o.window, o.blob, static_cast<unsigned long long>(ceiling.counted),
      ceiling.measured, ceiling.rate, static_cast<unsigned long long>(ceiling.connected));
  print_cpu("ceiling server", ceiling);
  std::fflush(stdout);
  for (const auto& kind : o.stores) {
    auto opened = open_store(kind, o);
    if (!opened) continue;
    PublishRun r;
    {
      RelayUnderLoad relay(o, opened->store);
      r = run_publishers(relay.port(), o);
    }
    opened->cleanup();
    std::printf(
        "publish  store=%-6s connections=%zu window=%zu blob=%zu B repeat=%zu: %llu acks in %.2f s = %.0f "
        "publishes/s = %.2f of the ceiling (ERR answers %llu, connections opened %llu) [%s]\n",
        kind.c_str(), o.connections, o.window, o.blob, o.repeat, static_cast<unsigned long long>(r.counted),
        r.measured, r.rate, ceiling.rate > 0 ? r.rate / ceiling.rate : 0.0, static_cast<unsigned long long>(r.errors),
        static_cast<unsigned long long>(r.connected), opened->where.c_str());
    print_cpu("relay", r);
    if (kind == "memory")
      std::printf("  goal: >= 50000 publishes/s and >= 0.70 of the ceiling with the in-memory store: %s\n",
                  r.rate >= 50'000 && r.rate >= 0.7 * ceiling.rate ? "MET" : "MISSED");
    std::fflush(stdout);
  }
}

// ---- fan-out -----------------------------------------------------------------

double percentile(std::vector<std::uint32_t>& v, double p) {
  if (v.empty()) return 0;
  auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k] / 1e6;  // milliseconds
}

void fanout_phase(const Options& o) {
  for (std::size_t count : o.subscribers) {
    // Deliveries per second stay at or below --fanout-rate: with many subscribers
    // blobs come further apart (and fewer are sent), so that the figure is the
    // latency of a fan-out, not of a backlog.
    const std::size_t interval_us =
        std::max<std::size_t>(o.fanout_interval_us, count * 1'000'000 / std::max<std::size_t>(o.fanout_rate, 1));
    const std::size_t blobs = std::min<std::size_t>(o.fanout_blobs, std::max<std::size_t>(100, 200'000 / count));
    std::vector<Subscriber> subs(count);
    for (auto& s : subs) {
      s.expected = blobs;
      s.blob_size = std::max<std::size_t>(o.blob, 16);
    }
    FanoutTally tally;
    bool all_subscribed = false, complete = false;
    double elapsed = 0, relay_cpu = 0, clients_cpu = 0;
    {
      RelayUnderLoad relay(o, std::make_shared<InMemoryBlobStorage>(InMemoryBlobStorage::with_capacity(10'000'000, ~std::uint64_t{0})));
      ClientPool clients(o.client_threads);
      Id32 routing{};
      routing.fill(0x3C);
      for (auto& s : subs) clients.spawn(subscribe_and_time(relay.port(), routing, s, tally));
      all_subscribed = wait_for([&] { return tally.subscribed + tally.failed >= count; }, 60s) && tally.failed == 0;
      const double all0 = process_cpu_seconds(), clients0 = clients.cpu_seconds();
      const auto t0 = std::chrono::steady_clock::now();
      clients.spawn(publish_paced(relay.port(), routing, blobs, std::chrono::microseconds(interval_us), o.blob, tally));
      auto publishing = std::chrono::microseconds(interval_us * blobs);
      wait_for([&] { return tally.published.load(); }, std::chrono::duration_cast<std::chrono::milliseconds>(publishing) + 30s);
      complete = wait_for([&] { return tally.finished >= tally.subscribed; }, 5s);
      wait_for([&] { return tally.acks + tally.errors >= blobs; }, 2s);
      elapsed = seconds_since(t0);
      clients_cpu = clients.cpu_seconds() - clients0;
      relay_cpu = process_cpu_seconds() - all0 - clients_cpu;
      clients.stop();
    }
    std::vector<std::uint32_t> all;
    for (auto& s : subs) all.insert(all.end(), s.latency_ns.begin(), s.latency_ns.end());
    const std::size_t expected = count * blobs;
    double mean = 0;
    for (auto v : all) mean += v / 1e6;
    if (!all.empty()) mean /= static_cast<double>(all.size());
    auto max = all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()) / 1e6;
    double p50 = percentile(all, 0.50), p99 = percentile(all, 0.99);
    std::printf(
        "fanout   subscribers=%zu blobs=%zu every %.1f ms (%.0f deliveries/s): delivered %zu/%zu, "
        "p50 %.3f ms, p99 %.3f ms, mean %.3f ms, max %.3f ms (publisher OK %llu, ERR %llu%s%s)\n",
        count, blobs, interval_us / 1000.0, count * 1e6 / static_cast<double>(interval_us),
        all.size(), expected, p50, p99, mean, max, static_cast<unsigned long long>(tally.acks.load()),
        static_cast<unsigned long long>(tally.errors.load()), all_subscribed ? "" : ", NOT ALL SUBSCRIBED",
        complete ? "" : ", deliveries missing");
    std::printf("  CPU: relay %.2f cores (%.1f us per delivery), clients %.2f cores; %s\n", relay_cpu / elapsed,
                all.empty() ? 0.0 : relay_cpu * 1e6 / static_cast<double>(all.size()), clients_cpu / elapsed,
                load_average().c_str());
    if (count == 100)
      std::printf("  goal: p99 < 10 ms at 100 subscribers: %s\n", p99 < 10.0 && complete ? "MET" : "MISSED");
    std::fflush(stdout);
  }
}

// ---- idle connections ----------------------------------------------------------

// A child process of this program holding idle connections, so that the relay's
// process has the descriptors (and the resident memory) of the server side only.
class IdleCrowdProcess {
 public:
  IdleCrowdProcess(std::uint16_t port, std::size_t count) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string port_arg = "--port=" + std::to_string(port), count_arg = "--idle=" + std::to_string(count);
    char* args[] = {exe.data(), const_cast<char*>("--idle-client"), port_arg.data(), count_arg.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, args, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    hold_ = to_child[1];
    answers_ = ::fdopen(from_child[0], "r");
  }
  ~IdleCrowdProcess() {
    if (hold_ >= 0) ::close(hold_);  // the child leaves when its stdin ends
    if (answers_) std::fclose(answers_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // Waits for the child's report: how many connections it opened and how many failed.
  std::pair<std::size_t, std::size_t> ready() {
    std::size_t open = 0, failed = 0;
    if (answers_ && std::fscanf(answers_, "ready %zu %zu", &open, &failed) != 2) return {0, 0};
    return {open, failed};
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  FILE* answers_ = nullptr;
};

void idle_phase(const Options& o) {
  constexpr std::size_t SPARE = 256;  // descriptors beyond the connections: files, pipes, the listener
  std::size_t count = o.idle;
  auto limit = raise_file_limit(count + SPARE);
  if (limit < count + SPARE) {
    std::size_t fewer = limit > SPARE ? limit - SPARE : 0;
    std::printf(
        "idle     NOTE: the open-file limit (RLIMIT_NOFILE) is %llu and could not be raised to %zu; "
        "measuring %zu connections instead of %zu\n",
        static_cast<unsigned long long>(limit), count + SPARE, fewer, count);
    count = fewer;
  }
  if (count == 0) return;
  RelayUnderLoad relay(o, std::make_shared<InMemoryBlobStorage>(InMemoryBlobStorage::with_capacity(1'000)));
  {
    // Warm-up: the relay's first connections allocate what every later one reuses.
    IdleCrowdProcess warm(relay.port(), 64);
    warm.ready();
    wait_for([&] { return relay.connections() >= 64; }, 10s);
  }
  wait_for([&] { return relay.connections() == 0; }, 10s);
  std::this_thread::sleep_for(500ms);
  const auto before = resident_bytes();
  const auto heap_before = heap_in_use_bytes();
  IdleCrowdProcess crowd(relay.port(), count);
  auto [open, failed] = crowd.ready();
  bool admitted = wait_for([&, open = open] { return relay.connections() >= open; }, 30s);
  std::this_thread::sleep_for(1s);  // the last handshakes finish their set-up
  const auto after = resident_bytes();
  const auto heap_after = heap_in_use_bytes();
  const auto delta = after > before ? after - before : 0;
  const auto heap_delta = heap_after > heap_before ? heap_after - heap_before : 0;
  std::printf(
      "idle     connections=%zu (asked %zu, failed %zu%s): RSS %.1f MiB -> %.1f MiB, delta %.1f MiB = %.0f bytes "
      "per idle connection (heap in use: %.0f bytes per connection)\n",
      open, count, failed, admitted ? "" : ", not all admitted", before / 1048576.0, after / 1048576.0,
      delta / 1048576.0, open ? static_cast<double>(delta) / static_cast<double>(open) : 0.0,
      open ? static_cast<double>(heap_delta) / static_cast<double>(open) : 0.0);
  std::fflush(stdout);
}

}  // namespace
}  // namespace relay_load

int main(int argc, char** argv) {
  using namespace relay_load;
  auto options = parse(argc, argv);
  if (!options) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  const Options& o = *options;
  if (o.idle_client) return idle_client_main(o.port, o.idle);

  std::printf("relay_load: relay with %d event threads and %d blocking threads, clients on %d threads, %u CPUs; %s\n",
              o.server_threads, o.blocking_threads, o.client_threads, std::thread::hardware_concurrency(),
              load_average().c_str());
  std::fflush(stdout);
  // Idle memory first, while the heap has seen nothing else.
  if (o.phases.count("idle")) idle_phase(o);
  if (o.phases.count("publish")) publish_phase(o);
  if (o.phases.count("fanout")) fanout_phase(o);
  std::printf("relay_load: done; %s\n", load_average().c_str());
  return 0;
}
