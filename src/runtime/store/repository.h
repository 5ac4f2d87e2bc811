#pragma once
// The runtime's one road from typed records to the platform store: every
// value in the version-2 stored-value envelope, every key from key_layout.h,
// every failure a StoreError. No cache, no lock: several repositories over
// one store may exist side by side. Calls block on the store; the runtime
// runs them on its blocking pool.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_log/event.h"
#include "platform/storage.h"
#include "platform/store_value.h"
#include "protocol/governance/engine_state.h"
#include "runtime/context/state/snapshot.h"
#include "runtime/store/key_layout.h"
#include "runtime/store/store_error.h"

namespace qor::runtime::store {

using context::state::ContextSnapshot;
using event_log::Event;

class ProtocolRepository {
 public:
  explicit ProtocolRepository(std::shared_ptr<platform::Storage> storage) : storage_(std::move(storage)) {}

  platform::Storage& storage() const { return *storage_; }

  template <class T>
  static StoreResult<util::Bytes> serialize(const T& record) {
    auto bytes = platform::to_stored_value_bytes(record);
    if (!bytes) return tl::unexpected(StoreError::from(bytes.error()));
    return std::move(*bytes);
  }
  template <class T>
  static StoreResult<T> deserialize(util::ByteView bytes) {
    auto v = platform::from_stored_value_bytes<T>(bytes);
    if (!v) return tl::unexpected(StoreError::from(v.error()));
    return std::move(*v);
  }

  template <class T>
  StoreResult<void> store_value(const std::string& key, const T& record) const {
    auto bytes = serialize(record);
    if (!bytes) return tl::unexpected(bytes.error());
    return put(key, *bytes);
  }
  template <class T>
  StoreResult<std::optional<T>> load_value(const std::string& key) const {
    auto raw = get(key);
    if (!raw) return tl::unexpected(raw.error());
    if (!*raw) return std::optional<T>{};
    auto v = deserialize<T>(**raw);
    if (!v) return tl::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }

  // The encoded snapshot is wiped once the store call returns, either way.
  StoreResult<void> store_full_snapshot(std::string_view id, const ContextSnapshot& snapshot) const;
  StoreResult<std::optional<ContextSnapshot>> load_full_snapshot(std::string_view id) const;
  // The governance engine's whole state (open proposals with their votes),
  // kept beside the snapshot, which holds only the engine's configuration.
  StoreResult<void> store_engine_state(std::string_view id,
                                       const protocol::context::governance::GovernanceEngineState& state) const;
  StoreResult<std::optional<protocol::context::governance::GovernanceEngineState>> load_engine_state(
      std::string_view id) const;
  // "context/{id}/", then "mls/{id}/", then "trust/{id}/"; stops at the first
  // failure. Returns how many keys went.
  StoreResult<std::uint64_t> delete_context(std::string_view id) const;
  // Ids of "context/{id}/full_snapshot" keys in ascending key order; reads no value.
  StoreResult<std::vector<std::string>> list_persisted_snapshot_contexts() const;

  StoreResult<void> store_merkle_event_log_entry(std::string_view id, std::uint64_t seq, const Event& event) const;
  // Replaces the whole log: entries 0..n-1 are written first (each replacing
  // what its key held), then the entries numbered n and above are deleted.
  // A failure part way leaves every key holding a whole entry, so a reader
  // sees either the old log, the new one, or a mixture whose chain check
  // fails; never a silently shortened log.
  StoreResult<void> store_merkle_event_log_entries(std::string_view id, const std::vector<Event>& events) const;
  // Entries in sequence order. The keys must number 0, 1, 2, ... without a
  // hole: a missing entry is reported (a gap), never skipped.
  StoreResult<std::vector<Event>> load_merkle_event_log_entries(std::string_view id) const;
  StoreResult<void> delete_merkle_event_log_entries(std::string_view id) const;

  StoreResult<void> put(const std::string& key, util::ByteView bytes) const;
  StoreResult<std::optional<util::Bytes>> get(const std::string& key) const;
  StoreResult<std::vector<std::string>> list(const std::string& prefix) const;
  StoreResult<std::uint64_t> remove_prefix(const std::string& prefix) const;
  StoreResult<void> remove(const std::string& key) const;

 private:
  std::shared_ptr<platform::Storage> storage_;
};

}  // namespace qor::runtime::store
