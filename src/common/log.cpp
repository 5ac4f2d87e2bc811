#include "common/log.h"

#include <atomic>

namespace qor::log {
namespace {
std::atomic<std::shared_ptr<Sink>>& sink_slot() {
  static std::atomic<std::shared_ptr<Sink>> slot;
  return slot;
}
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "error";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "unknown";
}

void set_sink(std::shared_ptr<Sink> sink) { sink_slot().store(std::move(sink)); }

bool enabled(Level level, std::string_view target) {
  auto sink = sink_slot().load();
  return sink && sink->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  auto sink = sink_slot().load();
  if (!sink || !sink->enabled(level, target)) return;
  sink->write(Record{level, target, message, fields});
}

std::string short_prefix(std::string_view text, std::size_t keep) {
  if (text.size() <= keep) return std::string(text);
  return std::string(text.substr(0, keep)) + "…";
}

void MemorySink::write(const Record& record) {
  std::lock_guard lock(mu_);
  entries_.push_back(Entry{record.level, std::string(record.target), std::string(record.message), record.fields});
}

std::vector<MemorySink::Entry> MemorySink::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

}  // namespace qor::log
