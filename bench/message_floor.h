#pragma once
// The floor of a message benchmark: the primitives one message cannot do
// without (its signature, its verification, its AEAD and hashes), timed in
// the same run as the message so that the ratio of the two is what the run
// shows, whatever else the machine is doing.
#include <chrono>
#include <cstdint>

#include <benchmark/benchmark.h>

namespace message_floor {

// Mean nanoseconds per call of `f` over `calls` calls.
template <class F>
double ns_per_call(std::int64_t calls, F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < calls; ++i) f();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(calls > 0 ? calls : 1);
}

// Runs the benchmark's loop over `message`, then `floor` as many times, and
// reports beside the time: floor_us (the floor per message) and x_floor
// (message time over floor time, both means over the same number of calls).
template <class Message, class Floor>
void run_against_floor(benchmark::State& state, Message&& message, Floor&& floor) {
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) message();
  const auto t1 = std::chrono::steady_clock::now();
  const auto calls = static_cast<std::int64_t>(state.iterations());
  const double message_ns = std::chrono::duration<double, std::nano>(t1 - t0).count() /
                            static_cast<double>(calls > 0 ? calls : 1);
  const double floor_ns = ns_per_call(calls, floor);
  state.counters["floor_us"] = floor_ns / 1000.0;
  state.counters["x_floor"] = floor_ns > 0 ? message_ns / floor_ns : 0.0;
}

}  // namespace message_floor
