#pragma once
// Keeping each context's event log durable, one key per entry numbered from
// 0, plus the record of where a pruned log's numbering starts (LogBase). One
// object serves every context and may be called from several threads at once.
// Calls block on the store.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "record/record.h"
#include "runtime/store/repository.h"

namespace qor::runtime::store {

// What a pruned log has let go, enough to go on computing the root of the
// whole history as if nothing had been pruned: the number of events pruned,
// the roots of the perfect subtrees covering them (largest first, the RFC 6962
// decomposition of `pruned`), the leaf hash of the last pruned event as the
// whole history numbers it, and the leaf hash of the first kept event as the
// renumbered log has it (zero when none was kept), which ties the base to the
// entries it was written with.
struct LogBase {
  std::uint64_t pruned = 0;
  std::vector<event_log::Hash> frontier;
  event_log::Hash last_leaf{};
  event_log::Hash first_kept_leaf{};
  bool operator==(const LogBase&) const = default;

  static constexpr std::string_view record_name = "LogBase";
  static constexpr auto fields() {
    return std::tuple{record::field("pruned", &LogBase::pruned), record::field("frontier", &LogBase::frontier),
                      record::field("last_leaf", &LogBase::last_leaf),
                      record::field("first_kept_leaf", &LogBase::first_kept_leaf)};
  }
};

class EventLogPersistence {
 public:
  virtual ~EventLogPersistence() = default;
  virtual StoreResult<void> persist_entry(std::string_view context_id, std::uint64_t seq, const Event& event) = 0;
  // Replaces the whole log (written first, superseded entries deleted after).
  virtual StoreResult<void> persist_entries(std::string_view context_id, const std::vector<Event>& events) = 0;
  virtual StoreResult<std::vector<Event>> load_entries(std::string_view context_id) = 0;
  virtual StoreResult<void> delete_entries(std::string_view context_id) = 0;
  // An unpruned log has no base record; writing the zero base removes it.
  virtual StoreResult<void> persist_base(std::string_view context_id, const LogBase& base) = 0;
  virtual StoreResult<LogBase> load_base(std::string_view context_id) = 0;
};

class ProtocolRepositoryEventLogBridge final : public EventLogPersistence {
 public:
  explicit ProtocolRepositoryEventLogBridge(std::shared_ptr<const ProtocolRepository> repository)
      : repository_(std::move(repository)) {}
  StoreResult<void> persist_entry(std::string_view context_id, std::uint64_t seq, const Event& event) override;
  StoreResult<void> persist_entries(std::string_view context_id, const std::vector<Event>& events) override;
  StoreResult<std::vector<Event>> load_entries(std::string_view context_id) override;
  StoreResult<void> delete_entries(std::string_view context_id) override;
  StoreResult<void> persist_base(std::string_view context_id, const LogBase& base) override;
  StoreResult<LogBase> load_base(std::string_view context_id) override;

 private:
  std::shared_ptr<const ProtocolRepository> repository_;
};

}  // namespace qor::runtime::store
