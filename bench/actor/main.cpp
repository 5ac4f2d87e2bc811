// Round trip of one query command through the supervisor (lookup, mailbox,
// router, one-shot reply) from a thread outside the runtime, and resident
// memory per idle context actor.
//   actor_bench [round_trips] [actors]
#include "runtime/executor/asio.h"
#include "runtime/supervisor/supervisor.h"

#include <boost/asio/strand.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {
namespace asio = boost::asio;
using namespace qor::runtime;

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string context_id(int n) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064x", n);
  return buf;
}

template <class T>
T run(executor::Runtime& rt, asio::awaitable<T> task) {
  return std::move(*executor::block_on(rt, std::move(task)));
}

asio::awaitable<int> spawn_many(supervisor::Supervisor* s, int first, int count) {
  // Named awaitables: GCC 12 destroys a non-trivial temporary of a co_await expression twice.
  auto registering = s->register_local_did(qor::did::DID("did:key:bench"));
  co_await std::move(registering);
  for (int i = 0; i < count; ++i) {
    actor::ContextSnapshot snap;
    snap.context_id = context_id(first + i);
    auto creating = s->create_context("did:key:bench", actor::ContextHandle(snap.context_id, {}), snap);
    auto r = co_await std::move(creating);
    if (!r) {
      std::fprintf(stderr, "spawn failed: %s\n", r.error().to_string().c_str());
      std::exit(1);
    }
  }
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int round_trips = argc > 1 ? std::atoi(argv[1]) : 20'000;
  const int actors = argc > 2 ? std::atoi(argv[2]) : 20'000;
  auto rt = std::move(*executor::Runtime::create());
  supervisor::SupervisorConfig config;
  config.runtime = rt.get();
  auto sup = supervisor::Supervisor::create(std::move(config));

  // Round trips to one actor.
  run(*rt, spawn_many(sup.get(), 1, 1));
  const auto id = context_id(1);
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(round_trips));
  for (int i = 0; i < round_trips; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto state = run(*rt, sup->read_context_state(id));
    auto t1 = std::chrono::steady_clock::now();
    if (!state) {
      std::fprintf(stderr, "no answer\n");
      return 1;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  auto pct = [&](double p) { return micros[static_cast<std::size_t>(p * static_cast<double>(micros.size() - 1))]; };
  std::printf("round trip (%d, from a thread outside the runtime, %zu workers): p50 %.1f us, p99 %.1f us\n",
              round_trips, rt->worker_count(), pct(0.50), pct(0.99));

  // Memory of idle actors.
  const double before = resident_mib();
  run(*rt, spawn_many(sup.get(), 100, actors));
  const double after = resident_mib();
  const double per_actor = (after - before) * 1024.0 * 1024.0 / actors;
  std::printf("idle actors=%d: RSS %.1f MiB -> %.1f MiB, %.0f bytes per actor, %.0f actors per GiB\n", actors, before,
              after, per_actor, 1024.0 * 1024.0 * 1024.0 / per_actor);
  run(*rt, [](supervisor::Supervisor* s) -> asio::awaitable<int> {
    auto stopping = s->shutdown();
    co_await std::move(stopping);
    co_return 0;
  }(sup.get()));
  return 0;
}
