#pragma once
// A consequence rule: when the events matching its trigger reach its
// threshold within its window, its action is applied to the member.
// Rules travel inside context parameters (MessagePack) and reach the Python
// side and trust aggregation as JSON.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "protocol/consequence/action.h"
#include "protocol/consequence/validation_error.h"
#include "record/record.h"

namespace qor::protocol::trust::consequence {

namespace trigger {
struct MessageVelocity : record::Unit {};
struct OutletRateExceeded : record::Unit {};
struct WarningCount : record::Unit {};
struct Custom : record::Newtype<std::string, Custom> {};  // subject prefix
}  // namespace trigger

struct ConsequenceTrigger
    : std::variant<trigger::MessageVelocity, trigger::OutletRateExceeded, trigger::WarningCount, trigger::Custom> {
  using variant::variant;
};

// The stable kind name the runtime records as the trigger type:
// "MessageVelocity", "OutletRateExceeded", "WarningCount" or "Custom:{key}".
std::string trigger_kind_str(const ConsequenceTrigger& trigger);

// A rule's look-back window. Unlike other records it refuses keys other than
// "secs" and "nanos"; nanoseconds of a second or more carry into the seconds.
// Evaluation uses the whole seconds only.
struct Window {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  bool operator==(const Window&) const = default;
};

struct ConsequenceRule {
  ConsequenceTrigger trigger;
  ConsequenceAction action;
  std::uint64_t threshold = 0;  // at least 1 to pass validation
  Window window;
  bool operator==(const ConsequenceRule&) const = default;

  // The rule on its own, first failure only: threshold, trigger key, the
  // action's texts and shape. A rule carrying RemoveMember never passes.
  ValidationResult validate() const;
  // validate(), then RevokeAccess only where the configuration allows it.
  ValidationResult validate_against_config(const ConsequenceConfig& config) const;

  static constexpr std::string_view record_name = "ConsequenceRule";
  static constexpr auto fields() {
    return std::tuple{record::field("trigger", &ConsequenceRule::trigger),
                      record::field("action", &ConsequenceRule::action),
                      record::field("threshold", &ConsequenceRule::threshold),
                      record::field("window", &ConsequenceRule::window)};
  }
};

}  // namespace qor::protocol::trust::consequence

template <>
struct record::EnumNames<qor::protocol::trust::consequence::ConsequenceTrigger> {
  static constexpr std::string_view name = "ConsequenceTrigger";
  static constexpr std::array<std::string_view, 4> names{"MessageVelocity", "OutletRateExceeded", "WarningCount",
                                                        "Custom"};
};

namespace record {

template <>
struct Codec<qor::protocol::trust::consequence::Window> {
  static void write(msgpack::Writer& w, const qor::protocol::trust::consequence::Window& v, const WriteOptions& o);
  static Status read(msgpack::Reader& r, qor::protocol::trust::consequence::Window& out);
  static Json to_json(const qor::protocol::trust::consequence::Window& v);
  static Status read_json(jsonio::Reader& r, qor::protocol::trust::consequence::Window& out);
};

}  // namespace record
