// Group operations by group size: an add commit with its Welcome, processing
// it, joining from the Welcome, a self-update commit, and sealing plus opening
// a 1 KiB application message (printed beside its floor: floor_us, the
// primitives the message performs timed in the same run, and x_floor).
#include <benchmark/benchmark.h>

#include "../message_floor.h"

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

// What sealing and opening one application message cannot do without, on
// each side: the signature over the framed content (made, then verified),
// AEAD of the content (the payload, its signature and framing), AEAD of the
// small sender data, and the key derivations of one ratchet step (key, nonce,
// next secret) and of the sender-data key and nonce.
struct ApplicationFloor {
  static constexpr std::size_t CONTENT_BYTES = 1024 + 64 + 16;  // payload, signature, framing
  static constexpr std::size_t SENDER_DATA_BYTES = 12;
  static constexpr std::size_t AAD_BYTES = 48;
  mls::CipherSuite suite = mls::CipherSuite::default_suite();
  mls::SignatureKeyPair signer = suite.generate_signature_key_pair();
  mls::PreparedSigner prepared = *mls::PreparedSigner::from_private_key(signer.private_key.view());
  util::Bytes tbs = util::Bytes(CONTENT_BYTES + 64, 0x42);
  util::Bytes key = util::Bytes(16, 0x01), nonce = util::Bytes(12, 0x02), aad = util::Bytes(AAD_BYTES, 0x03);
  util::Bytes secret = util::Bytes(32, 0x04), content = util::Bytes(CONTENT_BYTES, 0x05);
  util::Bytes sender_data = util::Bytes(SENDER_DATA_BYTES, 0x06);

  void derive_one_side() const {
    for (const char* label : {"key", "nonce", "secret"})
      benchmark::DoNotOptimize(suite.derive_tree_secret(secret, label, 7, 32));
    benchmark::DoNotOptimize(suite.expand_with_label(secret, "key", content, 16));
    benchmark::DoNotOptimize(suite.expand_with_label(secret, "nonce", content, 12));
  }
  void run() const {
    derive_one_side();
    auto signature = suite.sign_with_label(prepared, "FramedContentTBS", tbs);
    auto sealed = suite.aead_seal(key, nonce, aad, content);
    auto sealed_sender = suite.aead_seal(key, nonce, aad, sender_data);
    derive_one_side();
    benchmark::DoNotOptimize(suite.aead_open(key, nonce, aad, *sealed_sender));
    benchmark::DoNotOptimize(suite.aead_open(key, nonce, aad, *sealed));
    benchmark::DoNotOptimize(suite.verify_with_label(signer.public_key, "FramedContentTBS", tbs, *signature));
  }
};

void BM_ApplicationMessage1KiB(benchmark::State& state) {
  Fixture fx(static_cast<int>(state.range(0)));
  util::Bytes payload(1024, 0x42);
  ApplicationFloor floor;
  message_floor::run_against_floor(
      state,
      [&] {
        auto m = fx.founder.encrypt_application(payload);
        auto p = fx.observer.process(*m);
        benchmark::DoNotOptimize(p);
      },
      [&] { floor.run(); });
}

#define SIZES ->Arg(2)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_AddCommitWithWelcome) SIZES;
BENCHMARK(BM_ProcessAddCommit) SIZES;
BENCHMARK(BM_JoinFromWelcome) SIZES;
BENCHMARK(BM_SelfUpdateCommit) SIZES;
BENCHMARK(BM_ApplicationMessage1KiB) SIZES;

}  // namespace
