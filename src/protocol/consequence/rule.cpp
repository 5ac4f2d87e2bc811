#include "protocol/consequence/rule.h"

namespace qor::protocol::trust::consequence {

std::string trigger_kind_str(const ConsequenceTrigger& trigger) {
  if (const auto* c = std::get_if<trigger::Custom>(&trigger)) return "Custom:" + c->value;
  return std::string(record::EnumNames<ConsequenceTrigger>::names[trigger.index()]);
}

}  // namespace qor::protocol::trust::consequence
