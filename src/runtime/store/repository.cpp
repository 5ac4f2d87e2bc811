#include "runtime/store/repository.h"

#include "bytes/secret_bytes.h"

namespace qor::runtime::store {

namespace {

// The sequence number of an entry key, when the key is the prefix followed by
// exactly twenty digits.
std::optional<std::uint64_t> entry_sequence(std::string_view key, std::string_view prefix) {
  if (key.size() != prefix.size() + 20 || key.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : key.substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

StoreResult<void> ProtocolRepository::put(const std::string& key, util::ByteView bytes) const {
  auto r = storage_->store(key, bytes);
  if (!r) return tl::unexpected(StoreError::storage(r.error()));
  return {};
}

StoreResult<std::optional<util::Bytes>> ProtocolRepository::get(const std::string& key) const {
  auto r = storage_->retrieve(key);
  if (!r) return tl::unexpected(StoreError::storage(r.error()));
  return std::move(*r);
}

StoreResult<std::vector<std::string>> ProtocolRepository::list(const std::string& prefix) const {
  auto r = storage_->list_keys(prefix);
  if (!r) return tl::unexpected(StoreError::storage(r.error()));
  return std::move(*r);
}

StoreResult<std::uint64_t> ProtocolRepository::remove_prefix(const std::string& prefix) const {
  auto r = storage_->delete_prefix(prefix);
  if (!r) return tl::unexpected(StoreError::storage(r.error()));
  return *r;
}

StoreResult<void> ProtocolRepository::remove(const std::string& key) const {
  auto r = storage_->delete_key(key);
  if (!r) return tl::unexpected(StoreError::storage(r.error()));
  return {};
}

StoreResult<void> ProtocolRepository::store_full_snapshot(std::string_view id, const ContextSnapshot& snapshot) const {
  auto key = keys::full_snapshot_key(id);
  if (!key) return tl::unexpected(key.error());
  auto bytes = serialize(snapshot);
  if (!bytes) return tl::unexpected(bytes.error());
  auto r = put(*key, *bytes);
  util::secure_wipe(bytes->data(), bytes->capacity());
  return r;
}

StoreResult<std::optional<ContextSnapshot>> ProtocolRepository::load_full_snapshot(std::string_view id) const {
  auto key = keys::full_snapshot_key(id);
  if (!key) return tl::unexpected(key.error());
  return load_value<ContextSnapshot>(*key);
}

StoreResult<void> ProtocolRepository::store_engine_state(
    std::string_view id, const protocol::context::governance::GovernanceEngineState& state) const {
  auto key = keys::governance_engine_state_key(id);
  if (!key) return tl::unexpected(key.error());
  return store_value(*key, state);
}

StoreResult<std::optional<protocol::context::governance::GovernanceEngineState>> ProtocolRepository::load_engine_state(
    std::string_view id) const {
  auto key = keys::governance_engine_state_key(id);
  if (!key) return tl::unexpected(key.error());
  return load_value<protocol::context::governance::GovernanceEngineState>(*key);
}

StoreResult<std::uint64_t> ProtocolRepository::delete_context(std::string_view id) const {
  std::uint64_t total = 0;
  for (auto make : {keys::context_prefix, keys::mls_prefix, keys::trust_prefix}) {
    auto prefix = make(id);
    if (!prefix) return tl::unexpected(prefix.error());
    auto n = remove_prefix(*prefix);
    if (!n) return tl::unexpected(n.error());
    total += *n;
  }
  return total;
}

StoreResult<std::vector<std::string>> ProtocolRepository::list_persisted_snapshot_contexts() const {
  auto listed = list(std::string(keys::CONTEXT_ROOT));
  if (!listed) return tl::unexpected(listed.error());
  std::vector<std::string> ids;
  const std::size_t fixed = keys::CONTEXT_ROOT.size() + keys::SNAPSHOT_SUFFIX.size();
  for (const auto& key : *listed) {
    if (key.size() <= fixed || !key.ends_with(keys::SNAPSHOT_SUFFIX)) continue;
    std::string id = key.substr(keys::CONTEXT_ROOT.size(), key.size() - fixed);
    if (!keys::check_component(id)) continue;  // not a key this repository writes
    ids.push_back(std::move(id));
  }
  return ids;
}

StoreResult<void> ProtocolRepository::store_merkle_event_log_entry(std::string_view id, std::uint64_t seq,
                                                                   const Event& event) const {
  auto key = keys::merkle_event_log_entry_key(id, seq);
  if (!key) return tl::unexpected(key.error());
  return store_value(*key, event);
}

StoreResult<void> ProtocolRepository::store_merkle_event_log_entries(std::string_view id,
                                                                     const std::vector<Event>& events) const {
  auto prefix = keys::merkle_event_log_prefix(id);
  if (!prefix) return tl::unexpected(prefix.error());
  for (std::size_t i = 0; i < events.size(); ++i)
    if (auto r = store_merkle_event_log_entry(id, i, events[i]); !r) return r;
  auto listed = list(*prefix);
  if (!listed) return tl::unexpected(listed.error());
  for (const auto& key : *listed) {
    auto seq = entry_sequence(key, *prefix);
    if (seq && *seq < events.size()) continue;
    if (auto r = remove(key); !r) return r;
  }
  return {};
}

StoreResult<std::vector<Event>> ProtocolRepository::load_merkle_event_log_entries(std::string_view id) const {
  auto prefix = keys::merkle_event_log_prefix(id);
  if (!prefix) return tl::unexpected(prefix.error());
  auto listed = list(*prefix);
  if (!listed) return tl::unexpected(listed.error());
  std::vector<Event> out;
  out.reserve(listed->size());
  for (const auto& key : *listed) {
    auto seq = entry_sequence(key, *prefix);
    if (!seq) return tl::unexpected(StoreError::deserialization_failed("unexpected key in merkle event log: " + key));
    if (*seq != out.size())
      return tl::unexpected(StoreError::deserialization_failed("merkle event log gap: entry " +
                                                               std::to_string(out.size()) + " missing before " + key));
    auto raw = get(key);
    if (!raw) return tl::unexpected(raw.error());
    if (!*raw)
      return tl::unexpected(StoreError::deserialization_failed("merkle event log entry missing after list_keys: " + key));
    auto event = deserialize<Event>(**raw);
    if (!event) return tl::unexpected(event.error());
    out.push_back(std::move(*event));
  }
  return out;
}

StoreResult<void> ProtocolRepository::delete_merkle_event_log_entries(std::string_view id) const {
  auto prefix = keys::merkle_event_log_prefix(id);
  if (!prefix) return tl::unexpected(prefix.error());
  auto n = remove_prefix(*prefix);
  if (!n) return tl::unexpected(n.error());
  return {};
}

}  // namespace qor::runtime::store
