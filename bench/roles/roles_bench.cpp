// The capability test asked on every message sent and received, and the
// role table's creation, copy and stored form at a size a large context reaches.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/roles/state.h"

namespace {

namespace roles = qor::protocol::context::roles;
namespace cap = roles::capability;

roles::ContextRoleState table(std::size_t members) {
  qor::clock::ManualClock clock(1'700'000'000'000);
  auto s = roles::ContextRoleState::make(std::string(64, 'c'), "did:dht:creator", roles::default_ceiling(), {}, clock);
  for (std::size_t i = 0; i < members; ++i) {
    std::string did = "did:dht:z" + std::to_string(i);
    s->members.insert(did);
    (void)s->system_assign_role(did, "member", clock);
  }
  return *s;
}

void BM_MemberHasCapability(benchmark::State& state) {
  auto s = table(1000);
  const std::string did = "did:dht:z500";
  const roles::Capability write = cap::MessagesWrite{};
  for (auto _ : state) benchmark::DoNotOptimize(s.member_has_capability(did, write));
}
BENCHMARK(BM_MemberHasCapability);

void BM_CreateTable(benchmark::State& state) {
  qor::clock::ManualClock clock(1'700'000'000'000);
  for (auto _ : state) {
    auto s = roles::ContextRoleState::make("ctx", "did:dht:creator", roles::default_ceiling(), {}, clock);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_CreateTable);

void BM_EncodeTable(benchmark::State& state) {
  auto s = table(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(record::to_msgpack(s, {record::Form::Positional}));
}
BENCHMARK(BM_EncodeTable)->Arg(100)->Arg(1000);

void BM_DecodeTable(benchmark::State& state) {
  auto bytes = *record::to_msgpack(table(static_cast<std::size_t>(state.range(0))), {record::Form::Positional});
  for (auto _ : state) benchmark::DoNotOptimize(record::from_msgpack<roles::ContextRoleState>(bytes));
}
BENCHMARK(BM_DecodeTable)->Arg(100)->Arg(1000);

}  // namespace
