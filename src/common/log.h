#pragma once
// Structured logging facade. Nothing is written unless an embedder or a test
// installs a sink. Each event has a level, the emitting module path as target
// (e.g. "qor_runtime::context::supervisor"), a fixed message text and fields.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <type_traits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bytes/secret_bytes.h"

namespace qor::log {

enum class Level { Error, Warn, Info, Debug, Trace };
std::string_view level_name(Level level);

using FieldValue = std::variant<std::int64_t, std::uint64_t, double, bool, std::string>;

struct Field {
  std::string key;
  FieldValue value;

  Field(std::string_view k, std::string_view v) : key(k), value(std::string(v)) {}
  Field(std::string_view k, const char* v) : key(k), value(std::string(v)) {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  Field(std::string_view k, bool v) : key(k), value(v) {}
  Field(std::string_view k, double v) : key(k), value(v) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Field(std::string_view k, I v)
      : key(k), value(std::is_signed_v<I> ? FieldValue(static_cast<std::int64_t>(v))
                                          : FieldValue(static_cast<std::uint64_t>(v))) {}
  // Key material can never become a log field.
  Field(std::string_view, const util::SecretBytes&) = delete;
};

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  const std::vector<Field>& fields;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(const Record& record) = 0;
};

// Installs (or with nullptr removes) the process-wide sink.
void set_sink(std::shared_ptr<Sink> sink);
bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {});

inline void error(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::Error, target, message, std::move(fields));
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::Warn, target, message, std::move(fields));
}
inline void info(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::Info, target, message, std::move(fields));
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::Debug, target, message, std::move(fields));
}
inline void trace(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::Trace, target, message, std::move(fields));
}

// Shows at most a short prefix of an identifier that must not appear whole.
std::string short_prefix(std::string_view text, std::size_t keep = 8);

// A sink that keeps records in memory, for tests.
class MemorySink : public Sink {
 public:
  struct Entry {
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;
  };
  explicit MemorySink(Level max_level = Level::Trace) : max_level_(max_level) {}
  bool enabled(Level level, std::string_view) const override { return level <= max_level_; }
  void write(const Record& record) override;
  std::vector<Entry> entries() const;

 private:
  Level max_level_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace qor::log
