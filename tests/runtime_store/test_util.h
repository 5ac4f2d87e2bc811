#pragma once
// Shared pieces of the persistence tests: a store that fails on request,
// sample snapshots and event chains, scratch directories and a counter sink.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "common/metrics.h"
#include "event_log/tree.h"
#include "platform/in_memory_storage.h"
#include "runtime/context/state/snapshot.h"
#include "support/scratch_dir.h"

namespace qor::runtime::store::testing {

namespace fs = std::filesystem;

// An in-memory store that fails the N-th write (store or key delete), the
// N-th read (retrieve or listing), or every prefix delete. Counting starts
// at 1 once armed; 0 means never.
class FaultyStorage final : public platform::Storage {
 public:
  std::uint64_t fail_write_at = 0;
  std::uint64_t fail_read_at = 0;
  bool fail_delete_prefix = false;
  std::uint64_t writes = 0, reads = 0;
  std::uint64_t injected = 0;  // failures handed out since armed

  void arm(std::uint64_t write_at, std::uint64_t read_at, bool prefix) {
    fail_write_at = write_at;
    fail_read_at = read_at;
    fail_delete_prefix = prefix;
    writes = reads = injected = 0;
  }
  void disarm() { arm(0, 0, false); }

  platform::Result<void> store(std::string_view key, util::ByteView value) override {
    if (write_fails()) return platform::storage_error("injected write failure");
    return inner_.store(key, value);
  }
  platform::Result<std::optional<util::Bytes>> retrieve(std::string_view key) override {
    if (read_fails()) return platform::storage_error("injected read failure");
    return inner_.retrieve(key);
  }
  platform::Result<void> delete_key(std::string_view key) override {
    if (write_fails()) return platform::storage_error("injected write failure");
    return inner_.delete_key(key);
  }
  platform::Result<std::vector<std::string>> list_keys(std::string_view prefix) override {
    if (read_fails()) return platform::storage_error("injected read failure");
    return inner_.list_keys(prefix);
  }
  platform::Result<std::uint64_t> delete_prefix(std::string_view prefix) override {
    if (fail_delete_prefix) {
      ++injected;
      return platform::storage_error("injected prefix delete failure");
    }
    return inner_.delete_prefix(prefix);
  }
  // Everything held, read past the fault switches.
  std::map<std::string, util::Bytes> dump() {
    std::map<std::string, util::Bytes> out;
    auto keys = inner_.list_keys("");
    for (const auto& k : *keys) out[k] = **inner_.retrieve(k);
    return out;
  }

 private:
  bool write_fails() { return ++writes == fail_write_at && ++injected; }
  bool read_fails() { return ++reads == fail_read_at && ++injected; }
  platform::InMemoryStorage inner_;
};

inline std::string hex_id(char c) { return std::string(64, c); }

// A snapshot with members, a creator and a few counters set.
inline context::state::ContextSnapshot sample_snapshot(const std::string& id, std::uint64_t generation = 1) {
  context::state::ContextSnapshot s;
  s.context_id = id;
  s.state = protocol::context::ContextState::Active;
  s.creation_timestamp_secs = 1'700'000'000;
  s.role_state.context_id = id;
  s.role_state.creator_did = "did:qor:alice";
  s.membership.add_member("did:qor:alice", "admin", {});
  s.membership.add_member("did:qor:bob", "member", {});
  s.generation = generation;
  s.checkpoint_events_since = 3;
  s.threshold_value = 2;
  s.ttl_deadline_secs = 1'800'000'000;
  return s;
}

// `n` chained events as a log would append them.
inline std::vector<event_log::Event> sample_events(std::size_t n, std::uint64_t t0 = 1'700'000'000,
                                                   const std::string& actor = "did:qor:alice") {
  event_log::EventLog log("ctx");
  for (std::size_t i = 0; i < n; ++i) {
    auto e = event_log::tree::next_event(log, event_log::EventType::MessageSent, actor, t0 + i,
                                         event_log::EventPayload{util::Bytes{static_cast<std::uint8_t>(i)}});
    (void)event_log::tree::append_unsigned_event(log, e);
  }
  return log.events;
}

struct ScratchDir : test_support::ScratchDir {
  ScratchDir() : test_support::ScratchDir("qor-store") {}
};

class CountingRecorder final : public metrics::Recorder {
 public:
  void counter(std::string_view name, std::uint64_t by) override {
    std::lock_guard l(mu_);
    counts_[std::string(name)] += by;
  }
  void gauge(std::string_view, double) override {}
  void histogram(std::string_view, double) override {}
  std::uint64_t count(std::string_view name) {
    std::lock_guard l(mu_);
    auto it = counts_.find(std::string(name));
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::uint64_t> counts_;
};

}  // namespace qor::runtime::store::testing
