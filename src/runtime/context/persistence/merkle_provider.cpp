#include "runtime/context/persistence/merkle_provider.h"

#include <bit>
#include <cstring>

#include "common/log.h"
#include "primitives/primitives.h"

// GCC 12 at -O2 takes the string alternative of ContextCreationError's
// payload for possibly uninitialised when an error is moved into
// tl::unexpected here; every such error is fully built before the move (a
// known false positive of that compiler), so only that warning is silenced.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace qor::runtime::context::persistence {

namespace tree = event_log::tree;
using store::LogBase;
using store::StoreError;

namespace {

ContextCreationError creation_error(std::string detail) { return ContextCreationError::event_log(std::move(detail)); }

std::string no_log(const ContextId& id) { return "no event log for context " + hex_id(id); }

bool all_zero(const Hash& h) {
  for (auto b : h)
    if (b) return false;
  return true;
}

// Rebuilds the chain; the first refused event names its own sequence.
CreationResult<EventLog> rebuild(const ContextId& id, const std::vector<Event>& events) {
  EventLog log(hex_id(id));
  for (const auto& e : events) {
    auto r = tree::append_unsigned_event(log, e);
    if (!r)
      return tl::unexpected(creation_error("event log chain broken at sequence " + std::to_string(e.sequence) + ": " +
                                           r.error().to_string()));
  }
  return log;
}

// A prune record fits a log when its frontier has one root per set bit of
// the pruned count and it names the log's first leaf (zero for no entry).
bool log_base_fits(const EventLog& log, const LogBase& base) {
  if (base == LogBase{}) return true;
  if (base.pruned == 0) return false;
  if (base.frontier.size() != static_cast<std::size_t>(std::popcount(base.pruned))) return false;
  return log.leaves.empty() ? all_zero(base.first_kept_leaf) : log.leaves.front() == base.first_kept_leaf;
}

// The log of events from `first` on, renumbered from 0 and chained anew.
tl::expected<EventLog, event_log::EventLogError> truncate_log_keeping_tail(const EventLog& log, std::size_t first) {
  EventLog out(log.context_id);
  for (std::size_t i = first; i < log.events.size(); ++i) {
    Event e = log.events[i];
    e.sequence = out.leaves.size();
    e.prev_hash = out.leaves.empty() ? Hash{} : out.leaves.back();
    auto r = tree::append_unsigned_event(out, e);
    if (!r) return tl::unexpected(r.error());
  }
  return out;
}

}  // namespace

void Frontier::push(const Hash& leaf) {
  nodes.push_back(leaf);
  ++size;
  for (int merges = std::countr_zero(size); merges > 0 && nodes.size() >= 2; --merges) {
    Hash right = nodes.back();
    nodes.pop_back();
    nodes.back() = tree::hash_pair(nodes.back(), right);
  }
}

Hash Frontier::root() const {
  if (nodes.empty()) return tree::empty_root();
  Hash h = nodes.back();
  for (std::size_t i = nodes.size() - 1; i-- > 0;) h = tree::hash_pair(nodes[i], h);
  return h;
}

std::vector<Hash> absolute_leaves(const std::vector<Event>& events, const LogBase& base) {
  std::vector<Hash> out;
  out.reserve(events.size());
  Hash prev = base.last_leaf;
  for (std::size_t j = 0; j < events.size(); ++j) {
    Event e = events[j];
    e.sequence = base.pruned + j;
    e.prev_hash = prev;
    auto leaf = tree::leaf_hash(e);
    prev = leaf ? *leaf : Hash{};
    out.push_back(prev);
  }
  return out;
}

std::size_t MerkleEventLogProvider::IdHash::operator()(const ContextId& id) const noexcept {
  std::size_t h;
  std::memcpy(&h, id.data(), sizeof h);
  return h;
}

MerkleEventLogProvider::MerkleEventLogProvider() : clock_(std::make_shared<clock::SystemClock>()) {}

MerkleEventLogProvider::MerkleEventLogProvider(std::shared_ptr<store::EventLogPersistence> persistence,
                                               std::shared_ptr<const clock::Clock> clock)
    : persistence_(std::move(persistence)), clock_(clock ? std::move(clock) : std::make_shared<clock::SystemClock>()) {}

void MerkleEventLogProvider::record_mirror(const ContextId& id, std::optional<StoreError> error, bool full) {
  std::lock_guard lock(mu_);
  auto it = logs_.find(id);
  if (it == logs_.end()) return;
  if (error) {
    it->second.needs_rewrite = true;
    it->second.mirror_error = std::move(error);
  } else if (full) {
    it->second.needs_rewrite = false;
    it->second.mirror_error.reset();
  }
}

void MerkleEventLogProvider::mirror_all(const ContextId& id, const std::vector<Event>& events, const LogBase& base,
                                        std::string_view failure_message) {
  if (!persistence_) return;
  const std::string hex = hex_id(id);
  // The base goes first: entries left behind by an interrupted rewrite then
  // fail to match it, and restore refuses them instead of misnumbering.
  auto r = persistence_->persist_base(hex, base);
  if (r) r = persistence_->persist_entries(hex, events);
  if (!r) log::warn(EVENT_LOG_TARGET, failure_message, {{"context_id", hex}, {"error", r.error().to_string()}});
  record_mirror(id, r ? std::nullopt : std::optional<StoreError>(r.error()), true);
}

void MerkleEventLogProvider::mirror_append(const ContextId& id, std::uint64_t seq, const Event& event) {
  if (!persistence_) return;
  std::optional<std::pair<std::vector<Event>, LogBase>> whole;
  {
    std::lock_guard lock(mu_);
    auto it = logs_.find(id);
    if (it == logs_.end()) return;
    if (it->second.needs_rewrite) whole.emplace(it->second.log.events, it->second.base);
  }
  if (whole) return mirror_all(id, whole->first, whole->second, "failed to persist event log entries (best-effort)");
  auto r = persistence_->persist_entry(hex_id(id), seq, event);
  if (!r)
    log::warn(EVENT_LOG_TARGET, "failed to persist event log entry (best-effort)",
              {{"context_id", hex_id(id)}, {"error", r.error().to_string()}});
  record_mirror(id, r ? std::nullopt : std::optional<StoreError>(r.error()), false);
}

CreationResult<void> MerkleEventLogProvider::init_event_log(const ContextId& id) {
  {
    std::lock_guard lock(mu_);
    logs_.insert_or_assign(id, Held{EventLog(hex_id(id)), {}, false, std::nullopt});
  }
  mirror_all(id, {}, {}, "failed to persist event log entries (best-effort)");
  return {};
}

CreationResult<void> MerkleEventLogProvider::append_event(const ContextId& id, EventType type, std::string actor_did,
                                                          util::Bytes payload, std::uint64_t timestamp) {
  Event appended;
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(mu_);
    auto it = logs_.find(id);
    if (it == logs_.end()) return tl::unexpected(creation_error(no_log(id)));
    auto& log = it->second.log;
    Event e = tree::next_event(log, type, std::move(actor_did), timestamp, event_log::EventPayload{std::move(payload)});
    auto r = tree::append_unsigned_event(log, e);
    if (!r) return tl::unexpected(creation_error("event log append failed: " + r.error().to_string()));
    seq = e.sequence;
    appended = std::move(e);
  }
  mirror_append(id, seq, appended);
  return {};
}

CreationResult<void> MerkleEventLogProvider::destroy_event_log(const ContextId& id) {
  {
    std::lock_guard lock(mu_);
    logs_.erase(id);
  }
  if (persistence_) {
    auto r = persistence_->delete_entries(hex_id(id));
    if (!r)
      log::warn(EVENT_LOG_TARGET, "failed to delete persisted event log entries (best-effort)",
                {{"context_id", hex_id(id)}, {"error", r.error().to_string()}});
  }
  return {};
}

std::optional<std::vector<Event>> MerkleEventLogProvider::event_log_entries(const ContextId& id) const {
  std::lock_guard lock(mu_);
  auto it = logs_.find(id);
  if (it == logs_.end()) return std::nullopt;
  return it->second.log.events;
}

ContextResult<util::Bytes> MerkleEventLogProvider::export_event_log_data(const ContextId& id) const {
  auto events = event_log_entries(id);
  if (!events) return tl::unexpected(ContextError::event_log(creation_error(no_log(id)).to_string()));
  auto bytes = event_log::encode_event_list(*events);
  if (!bytes)
    return tl::unexpected(ContextError::event_log(
        creation_error("failed to serialize event log: " + bytes.error().to_string()).to_string()));
  return std::move(*bytes);
}

ContextResult<void> MerkleEventLogProvider::import_event_log_data(const ContextId& id, util::Bytes data) {
  return import_event_log_with_base(id, std::move(data), LogBase{});
}

std::optional<LogBase> MerkleEventLogProvider::event_log_base(const ContextId& id) const {
  std::lock_guard lock(mu_);
  auto it = logs_.find(id);
  if (it == logs_.end() || it->second.base == LogBase{}) return std::nullopt;
  return it->second.base;
}

ContextResult<void> MerkleEventLogProvider::import_event_log_with_base(const ContextId& id, util::Bytes data,
                                                                       const LogBase& base) {
  auto events = event_log::decode_event_list(data);
  if (!events)
    return tl::unexpected(
        ContextError::event_log(creation_error("failed to deserialize event log: " + events.error()).to_string()));
  auto log = rebuild(id, *events);
  if (!log) return tl::unexpected(ContextError::event_log(log.error().to_string()));
  if (!log_base_fits(*log, base))
    return tl::unexpected(
        ContextError::event_log(creation_error("imported event log base does not match its entries").to_string()));
  if (persistence_) {
    const std::string hex = hex_id(id);
    auto r = persistence_->persist_base(hex, base);
    if (r) r = persistence_->persist_entries(hex, *events);
    if (!r) {
      bool held;
      {
        std::lock_guard lock(mu_);
        auto it = logs_.find(id);
        held = it != logs_.end();
        if (held) {
          it->second.needs_rewrite = true;
          it->second.mirror_error = r.error();
        }
      }
      // Nothing of the import stays behind for a context this provider does
      // not hold; a held log is written again whole on its next change.
      if (!held) (void)persistence_->delete_entries(hex);
      return tl::unexpected(ContextError::event_log(
          creation_error("failed to persist imported event log: " + r.error().to_string()).to_string()));
    }
  }
  std::lock_guard lock(mu_);
  logs_.insert_or_assign(id, Held{std::move(*log), base, false, std::nullopt});
  return {};
}

ContextResult<Hash> MerkleEventLogProvider::event_log_merkle_root(const ContextId& id) const {
  std::lock_guard lock(mu_);
  auto it = logs_.find(id);
  if (it == logs_.end()) return tl::unexpected(ContextError::event_log(no_log(id)));
  return tree::root(it->second.log);
}

CreationResult<void> MerkleEventLogProvider::restore_event_log(const ContextId& id) {
  std::vector<Event> events;
  LogBase base;
  if (persistence_) {
    const std::string hex = hex_id(id);
    auto loaded = persistence_->load_entries(hex);
    if (!loaded) {
      log::warn(EVENT_LOG_TARGET, "failed to load persisted event log; restore refused",
                {{"context_id", hex}, {"error", loaded.error().to_string()}});
      return tl::unexpected(creation_error("failed to load persisted event log: " + loaded.error().to_string()));
    }
    auto loaded_base = persistence_->load_base(hex);
    if (!loaded_base)
      return tl::unexpected(creation_error("failed to load persisted event log base: " +
                                           loaded_base.error().to_string()));
    events = std::move(*loaded);
    base = std::move(*loaded_base);
  }
  auto log = rebuild(id, events);
  if (!log) return tl::unexpected(log.error());
  if (!log_base_fits(*log, base))
    return tl::unexpected(creation_error("persisted event log base does not match its entries"));
  std::lock_guard lock(mu_);
  logs_.insert_or_assign(id, Held{std::move(*log), std::move(base), false, std::nullopt});
  return {};
}

std::optional<std::uint64_t> MerkleEventLogProvider::prune_before_checkpoint(
    const ContextId& id, std::uint64_t checkpoint_event_count,
    const protocol::context::governance::PruningPolicy& policy) {
  // A clock that reads 0 (before the epoch) turns the age rule off.
  const std::uint64_t now = clock_->now_secs();
  const std::optional<std::uint64_t> now_secs = now ? std::optional<std::uint64_t>(now) : std::nullopt;
  std::vector<Event> kept;
  LogBase base;
  std::uint64_t count = 0;
  {
    std::lock_guard lock(mu_);
    auto it = logs_.find(id);
    if (it == logs_.end()) return std::nullopt;
    auto& held = it->second;
    const auto& events = held.log.events;
    if (events.empty()) return 0;
    count = protocol::context::governance::events_to_prune(policy, checkpoint_event_count,
                                                            std::span<const Event>(events), now_secs);
    count = std::min<std::uint64_t>(count, std::min<std::uint64_t>(events.size(), checkpoint_event_count));
    if (count == 0) return 0;
    auto truncated = truncate_log_keeping_tail(held.log, count);
    if (!truncated) {
      log::warn(EVENT_LOG_TARGET, "event log truncation failed; skipping prune",
                {{"context_id", hex_id(id)}, {"error", truncated.error().to_string()}});
      return 0;
    }
    // Carry the let-go events into the base, numbered as the whole history has them.
    std::vector<Event> gone(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(count));
    auto leaves = absolute_leaves(gone, held.base);
    Frontier f{held.base.pruned, held.base.frontier};
    for (const auto& leaf : leaves) f.push(leaf);
    base.pruned = f.size;
    base.frontier = std::move(f.nodes);
    base.last_leaf = leaves.back();
    base.first_kept_leaf = truncated->leaves.empty() ? Hash{} : truncated->leaves.front();
    log::info(EVENT_LOG_TARGET, "pruned event log entries after checkpoint",
              {{"context_id", hex_id(id)}, {"pruned", count}, {"remaining", events.size() - count}});
    held.log = std::move(*truncated);
    held.base = base;
    kept = held.log.events;
  }
  mirror_all(id, kept, base, "failed to persist event log entries (best-effort)");
  return count;
}

ContextResult<event_log::proof::InclusionProof> MerkleEventLogProvider::prove_event_inclusion(
    const ContextId& id, std::uint64_t index) const {
  std::lock_guard lock(mu_);
  auto it = logs_.find(id);
  if (it == logs_.end()) return tl::unexpected(ContextError::event_log(no_log(id)));
  auto p = event_log::proof::prove_inclusion(it->second.log, index);
  if (!p) return tl::unexpected(ContextError::event_log(p.error().to_string()));
  return std::move(*p);
}

ContextResult<event_log::proof::ConsistencyProof> MerkleEventLogProvider::prove_event_consistency(
    const ContextId& id, std::uint64_t old_size) const {
  std::lock_guard lock(mu_);
  auto it = logs_.find(id);
  if (it == logs_.end()) return tl::unexpected(ContextError::event_log(no_log(id)));
  auto p = event_log::proof::prove_consistency(it->second.log, old_size, it->second.log.leaves.size());
  if (!p) return tl::unexpected(ContextError::event_log(p.error().to_string()));
  return std::move(*p);
}

std::optional<CheckpointBasis> MerkleEventLogProvider::checkpoint_basis(const ContextId& id) const {
  std::vector<Event> events;
  LogBase base;
  {
    std::lock_guard lock(mu_);
    auto it = logs_.find(id);
    if (it == logs_.end()) return std::nullopt;
    if (it->second.base.pruned == 0)
      return CheckpointBasis{it->second.log.leaves.size(), tree::root(it->second.log)};
    events = it->second.log.events;
    base = it->second.base;
  }
  Frontier f{base.pruned, base.frontier};
  for (const auto& leaf : absolute_leaves(events, base)) f.push(leaf);
  return CheckpointBasis{f.size, f.root()};
}

std::optional<StoreError> MerkleEventLogProvider::mirror_error(const ContextId& id) const {
  std::lock_guard lock(mu_);
  auto it = logs_.find(id);
  if (it == logs_.end()) return std::nullopt;
  return it->second.mirror_error;
}

}  // namespace qor::runtime::context::persistence
