// Group operations by group size: an add commit with its Welcome, processing
// it, joining from the Welcome, a self-update commit, and sealing plus opening
// a 1 KiB application message.
#include <benchmark/benchmark.h>

#include "mls/group.h"

namespace {

struct Member {
  mls::CipherSuite suite = mls::CipherSuite::default_suite();
  mls::SignatureKeyPair signer = suite.generate_signature_key_pair();
  mls::Credential credential = mls::Credential::basic(util::to_bytes("member"));
  mls::KeyPackageBundle key_package() const { return *mls::create_key_package(suite, credential, signer, {}); }
};

// A group of `size` members as seen by its founder (leaf 0) and by the last member added.
struct Fixture {
  mls::Group founder;
  mls::Group observer;
  explicit Fixture(int size) {
    Member f;
    founder = std::move(*mls::Group::create(f.suite, {}, f.credential, f.signer, {}, {}));
    mls::CommitOptions add;
    std::vector<mls::KeyPackageBundle> bundles;
    for (int i = 1; i < size; ++i) {
      bundles.push_back(Member().key_package());
      add.proposals.push_back(mls::Proposal{mls::Add{bundles.back().key_package}});
    }
    auto c = founder.commit(add);
    founder.merge_pending_commit();
    observer = std::move(*mls::Group::join(std::get<mls::Welcome>(c->welcome->message), bundles.back()));
  }
};

mls::CommitOptions add_one(const mls::KeyPackageBundle& kp) {
  mls::CommitOptions o;
  o.proposals = {mls::Proposal{mls::Add{kp.key_package}}};
  return o;
}

void BM_AddCommitWithWelcome(benchmark::State& state) {
  Fixture fx(static_cast<int>(state.range(0)));
  auto kp = Member().key_package();
  for (auto _ : state) {
    auto c = fx.founder.commit(add_one(kp));
    benchmark::DoNotOptimize(c);
    fx.founder.discard_pending_commit();
  }
}

void BM_ProcessAddCommit(benchmark::State& state) {
  Fixture fx(static_cast<int>(state.range(0)));
  auto kp = Member().key_package();
  auto c = fx.founder.commit(add_one(kp));
  auto msg = *mls::tls::decode<mls::MlsMessage>(mls::tls::encode(c->commit));
  auto saved = fx.observer.serialize();
  for (auto _ : state) {
    state.PauseTiming();
    auto g = *mls::Group::deserialize(saved.view());
    state.ResumeTiming();
    auto p = g.process(msg);
    benchmark::DoNotOptimize(p);
  }
}

void BM_JoinFromWelcome(benchmark::State& state) {
  Fixture fx(static_cast<int>(state.range(0)));
  auto kp = Member().key_package();
  auto c = fx.founder.commit(add_one(kp));
  const auto& welcome = std::get<mls::Welcome>(c->welcome->message);
  for (auto _ : state) {
    auto g = mls::Group::join(welcome, kp);
    benchmark::DoNotOptimize(g);
  }
}

void BM_SelfUpdateCommit(benchmark::State& state) {
  Fixture fx(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto c = fx.founder.commit({});
    benchmark::DoNotOptimize(c);
    fx.founder.discard_pending_commit();
  }
}

void BM_ApplicationMessage1KiB(benchmark::State& state) {
  Fixture fx(static_cast<int>(state.range(0)));
  util::Bytes payload(1024, 0x42);
  for (auto _ : state) {
    auto m = fx.founder.encrypt_application(payload);
    auto p = fx.observer.process(*m);
    benchmark::DoNotOptimize(p);
  }
}

#define SIZES ->Arg(2)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_AddCommitWithWelcome) SIZES;
BENCHMARK(BM_ProcessAddCommit) SIZES;
BENCHMARK(BM_JoinFromWelcome) SIZES;
BENCHMARK(BM_SelfUpdateCommit) SIZES;
BENCHMARK(BM_ApplicationMessage1KiB) SIZES;

}  // namespace
