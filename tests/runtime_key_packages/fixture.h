#pragma once
// Shared pieces of the key-package store tests: a key-value store whose
// operations can be made to fail (by key prefix, or all of them after a
// number of writes, as a process killed mid-way would leave it), an MLS
// backend that counts and fails on request, and a real inviter for Welcomes.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bytes/hex.h"
#include "clock/clock.h"
#include "mls/credential/memory_keys.h"
#include "platform/in_memory_storage.h"
#include "runtime/crypto/hpke_backend.h"
#include "runtime/crypto/mls/production_backend.h"
#include "runtime/crypto/mls/provider.h"
#include "runtime/crypto/mls/storage_adapter.h"
#include "runtime/key_packages/store.h"

namespace qor::runtime::key_packages::testing {

namespace sa = crypto::mls::storage_adapter;
namespace be = crypto::mls::backend;
using crypto::mls::production_backend::ProductionMlsBackend;

inline std::string did_of(const std::string& name) { return "did:dht:z" + name; }

inline const std::shared_ptr<qor::mls::credential::InMemoryMemberKeys>& test_keys() {
  static const auto keys = std::make_shared<qor::mls::credential::InMemoryMemberKeys>();
  return keys;
}
inline qor::mls::group::MemberKeys member_keys(const std::string& did) {
  if (!test_keys()->resolve(did, did::SigningKeyId::Active)) test_keys()->generate(did);
  return {test_keys(), test_keys()};
}

inline util::Bytes bytes_of(std::string_view s) { return util::Bytes(s.begin(), s.end()); }
inline std::string text_of(const util::Bytes& b) { return std::string(b.begin(), b.end()); }

// The key-value store under test. Counts writes (store and delete);
// `kill_after(n)` lets n more writes through and then fails every call, reads
// included, as if the process had died there.
class FaultyStorage final : public sa::MlsStorageAdapter {
 public:
  explicit FaultyStorage(std::shared_ptr<platform::InMemoryStorage> kv = std::make_shared<platform::InMemoryStorage>())
      : kv_(std::move(kv)) {}

  sa::Result<void> store(std::string_view key, util::ByteView value) override {
    if (auto e = check(key, fail_store)) return tl::unexpected(*e);
    if (auto e = write()) return tl::unexpected(*e);
    return forward(kv_->store(key, value));
  }
  sa::Result<std::optional<util::Bytes>> retrieve(std::string_view key) override {
    if (auto e = check(key, fail_retrieve)) return tl::unexpected(*e);
    if (dead()) return tl::unexpected(error("killed"));
    auto r = kv_->retrieve(key);
    if (!r) return tl::unexpected(sa::MlsStorageError{r.error()});
    return *r;
  }
  sa::Result<void> remove(std::string_view key) override {
    if (auto e = check(key, fail_remove)) return tl::unexpected(*e);
    if (auto e = write()) return tl::unexpected(*e);
    return forward(kv_->delete_key(key));
  }

  void kill_after(int writes) {
    std::lock_guard lk(mu_);
    budget_ = writes;
  }
  int writes() const {
    std::lock_guard lk(mu_);
    return writes_;
  }
  std::optional<util::Bytes> raw(const std::string& key) const { return *kv_->retrieve(key); }
  void put(const std::string& key, util::ByteView v) { (void)kv_->store(key, v); }
  void erase(const std::string& key) { (void)kv_->delete_key(key); }
  std::vector<std::string> keys(const std::string& prefix = "") const { return *kv_->list_keys(prefix); }
  const std::shared_ptr<platform::InMemoryStorage>& kv() const { return kv_; }

  // Calls whose key begins with one of these prefixes fail.
  std::vector<std::string> fail_store, fail_retrieve, fail_remove;

 private:
  static sa::MlsStorageError error(const std::string& what) {
    return sa::MlsStorageError{platform::PlatformError::storage("injected " + what)};
  }
  static sa::Result<void> forward(platform::Result<void> r) {
    if (!r) return tl::unexpected(sa::MlsStorageError{r.error()});
    return {};
  }
  std::optional<sa::MlsStorageError> check(std::string_view key, const std::vector<std::string>& prefixes) const {
    for (const auto& p : prefixes)
      if (key.substr(0, p.size()) == p) return error("failure");
    return std::nullopt;
  }
  bool dead() const {
    std::lock_guard lk(mu_);
    return budget_ == 0;
  }
  std::optional<sa::MlsStorageError> write() {
    std::lock_guard lk(mu_);
    if (budget_ == 0) return error("killed");
    if (budget_ > 0) --budget_;
    ++writes_;
    return std::nullopt;
  }

  std::shared_ptr<platform::InMemoryStorage> kv_;
  mutable std::mutex mu_;
  int budget_ = -1;
  int writes_ = 0;
};

// Generates recognisable key packages ("kp-N" plus a byte above 127) and
// joins when the Welcome is "welcome:" followed by the package, keeping its
// own consumed set in the store like the real backend. Failures on request.
class FakeBackend final : public be::MlsBackend {
 public:
  explicit FakeBackend(std::string did = did_of("fake"))
      : real_(std::make_shared<clock::SystemClock>(), member_keys(did)), did_(std::move(did)) {}

  std::atomic<int> generated{0};
  std::atomic<int> fail_generate_at{0};  // 1-based; 0 never
  std::atomic<bool> throw_on_generate{false};
  std::atomic<int> throws_left{0};  // the next n generations throw
  std::atomic<bool> hold{false};    // generation waits (at most 5 s) while set
  std::shared_ptr<sa::MlsStorageAdapter> consumed;

  be::Result<be::GeneratedKeyPackage> generate_key_package(const be::QorCredential&,
                                                           const std::optional<be::WrappingKey>& wk) override {
    if (throw_on_generate) throw std::runtime_error("secret-bearing panic");
    if (throws_left.fetch_sub(1) > 0) throw std::runtime_error("secret-bearing panic");
    for (int i = 0; hold && i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int n = ++generated;
    if (n == fail_generate_at) return tl::unexpected(be::MlsError(be::MlsError::Kind::KeyPackageGenerationFailed, "boom"));
    auto kp = bytes_of("kp-" + std::to_string(n) + (wk ? "-wk" : ""));
    kp.push_back(0xC8);
    be::GeneratedKeyPackage out{kp, util::SecretBytes(util::ByteView(bytes_of("secret-" + std::to_string(n))))};
    return out;
  }
  be::Result<be::QorMlsGroup> join_from_welcome(util::ByteView welcome, be::SignerState state,
                                                util::ByteView kp) override {
    util::Bytes expected = bytes_of("welcome:");
    expected.insert(expected.end(), kp.begin(), kp.end());
    if (util::Bytes(welcome.begin(), welcome.end()) != expected)
      return tl::unexpected(be::MlsError(be::MlsError::Kind::WelcomeFailed, "not for this key package"));
    if (state.empty()) return tl::unexpected(be::MlsError(be::MlsError::Kind::WelcomeFailed, "no signer state"));
    const auto key = "initkey/" + kp_ref_of(kp);
    auto seen = consumed->retrieve(key);
    if (!seen) return tl::unexpected(be::MlsError(be::MlsError::Kind::StorageFailed, "retrieve"));
    if (*seen) return tl::unexpected(be::MlsError(be::MlsError::Kind::KeyPackageReplay));
    const std::uint8_t one = 1;
    if (auto ok = consumed->store(key, util::ByteView(&one, 1)); !ok)
      return tl::unexpected(be::MlsError(be::MlsError::Kind::StorageFailed, "store"));
    auto cred = be::QorCredential::create(did_, std::nullopt, did::SigningKeyId::Active);
    return real_.create_group(*cred, std::nullopt);
  }
  void set_consumed_init_key_store(std::shared_ptr<sa::MlsStorageAdapter> s) override {
    if (!consumed) consumed = std::move(s);
  }

  // Not used by the store.
  be::Result<be::QorMlsGroup> create_group(const be::QorCredential& c, const std::optional<be::WrappingKey>& w) override {
    return real_.create_group(c, w);
  }
  be::Result<be::AddMemberRaw> add_member_raw(be::QorMlsGroup&, std::string_view, util::ByteView) override {
    return tl::unexpected(be::MlsError(be::MlsError::Kind::AddMemberFailed));
  }
  be::Result<be::RemoveMemberRaw> remove_member_raw(be::QorMlsGroup&, std::uint32_t) override {
    return tl::unexpected(be::MlsError(be::MlsError::Kind::RemoveMemberFailed));
  }
  be::Result<util::Bytes> encrypt(be::QorMlsGroup&, util::ByteView) override {
    return tl::unexpected(be::MlsError(be::MlsError::Kind::EncryptionFailed));
  }
  be::Result<qor::mls::encrypt::DecryptedContent> decrypt(be::QorMlsGroup&, util::ByteView) override {
    return tl::unexpected(be::MlsError(be::MlsError::Kind::DecryptionFailed));
  }
  be::Result<void> process_commit(be::QorMlsGroup&, util::ByteView) override {
    return tl::unexpected(be::MlsError(be::MlsError::Kind::CommitProcessingFailed));
  }
  be::Result<util::Bytes> advance_epoch(be::QorMlsGroup&, const std::optional<be::WrappingKey>&) override {
    return tl::unexpected(be::MlsError(be::MlsError::Kind::UpdateFailed));
  }
  be::Result<util::Bytes> validate_key_package(util::ByteView) override {
    return tl::unexpected(be::MlsError(be::MlsError::Kind::AddMemberFailed));
  }

 private:
  ProductionMlsBackend real_;
  std::string did_;
};

inline util::Bytes welcome_for(const util::Bytes& kp) {
  auto w = bytes_of("welcome:");
  w.insert(w.end(), kp.begin(), kp.end());
  return w;
}

class RecordingPublisher final : public KeyPackagePublisher {
 public:
  std::vector<util::Bytes> published;
  int fail_at = 0;  // 1-based call number that fails; 0 never
  int calls = 0;
  Result<void> publish_key_package(std::string_view, util::ByteView kp) override {
    if (++calls == fail_at) return tl::unexpected(ContextError::transport("relay unreachable"));
    published.emplace_back(kp.begin(), kp.end());
    return {};
  }
};

// A store over a fake backend, a faulty key-value store and a manual clock.
struct Rig {
  std::string identity = did_of("bob");
  std::shared_ptr<FaultyStorage> storage = std::make_shared<FaultyStorage>();
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<RecordingPublisher> publisher = std::make_shared<RecordingPublisher>();
  std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(1'700'000'000'000);

  Rig() { backend->set_consumed_init_key_store(storage); }

  KeyPackageStoreDeps deps() const { return {backend, storage, publisher, clock, std::nullopt}; }
  std::unique_ptr<KeyPackageStore> make() const { return std::make_unique<KeyPackageStore>(identity, deps()); }
  // A store started as the actor starts one: reconciled, then refilled.
  std::unique_ptr<KeyPackageStore> start() const {
    auto s = make();
    EXPECT_TRUE(s->reconcile_from_storage());
    (void)s->replenish_to_min();
    return s;
  }
  std::vector<std::string> index() const { return list_at(index_key(identity)); }
  std::vector<std::string> reservation_ids() const { return list_at(reservation_ids_key(identity)); }
  std::vector<std::string> list_at(const std::string& key) const {
    auto raw = storage->raw(key);
    if (!raw) return {};
    auto list = decode_string_list(*raw);
    EXPECT_TRUE(list);
    return list ? *list : std::vector<std::string>{};
  }
  bool has(const std::string& key) const { return storage->raw(key).has_value(); }
};

}  // namespace qor::runtime::key_packages::testing
