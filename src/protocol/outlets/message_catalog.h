#pragma once
// One entry of an outlet's message catalogue: a key and its message text.
#include <string>
#include <string_view>
#include <tuple>

#include "record/record.h"

namespace qor::protocol::context::outlets::message_catalog {

struct MessageTemplate {
  std::string key;
  std::string template_;  // wire name "template"

  bool operator==(const MessageTemplate&) const = default;

  static constexpr std::string_view record_name = "MessageTemplate";
  static constexpr auto fields() {
    return std::tuple{
        record::field("key", &MessageTemplate::key),
        record::field("template", &MessageTemplate::template_),
    };
  }
};

}  // namespace qor::protocol::context::outlets::message_catalog
