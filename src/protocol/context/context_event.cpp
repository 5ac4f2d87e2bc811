#include "protocol/context/context_event.h"

#include "protocol/context/debug_text.h"

namespace qor::protocol::context {

namespace {

std::string show(std::uint64_t v) { return std::to_string(v); }
std::string show(std::uint32_t v) { return std::to_string(v); }
std::string show(bool v) { return v ? "true" : "false"; }
std::string show(const std::string& v) { return debug_string(v); }
std::string show(const did::DID& v) { return debug_did(v); }
std::string show(const roles::Capability& v) { return debug_capability(v); }
std::string show(const membership::RedactedBytes& v) { return v.debug_text(); }
std::string show(const event::Version& v) {
  return "(" + std::to_string(unsigned{v.first}) + ", " + std::to_string(unsigned{v.second}) + ")";
}

std::string show_byte_list(util::ByteView bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(unsigned{bytes[i]});
  }
  return out + "]";
}
std::string show(const util::Bytes& v) { return show_byte_list(v); }
std::string show(const event::Bytes32& v) { return show_byte_list(v); }

template <class T>
std::string show(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += show(items[i]);
  }
  return out + "]";
}

template <class T>
std::string show(const std::optional<T>& v) {
  return v ? "Some(" + show(*v) + ")" : std::string("None");
}

template <class K>
std::string kind_debug_text(const K& kind) {
  constexpr auto fields = K::fields();
  if constexpr (std::tuple_size_v<decltype(fields)> == 0) {
    return std::string(K::name);
  } else {
    std::string out = std::string(K::name) + " { ";
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          ((out += (first ? "" : ", ") + std::string(f.name) + ": " + show(kind.*(f.member)), first = false), ...);
        },
        fields);
    return out + " }";
  }
}

}  // namespace

std::string_view kind_name(const ContextEvent& event) {
  return std::visit([](const auto& k) { return std::decay_t<decltype(k)>::name; }, event);
}

std::optional<ContextEvent> fanout_copy(const ContextEvent& event) {
  if (std::holds_alternative<event::WelcomeGenerated>(event)) return std::nullopt;
  if (const auto* sent = std::get_if<event::MessageSent>(&event)) {
    return ContextEvent{event::MessageSent{sent->sender_did, sent->sequence_number, {}}};
  }
  if (const auto* received = std::get_if<event::MessageReceived>(&event)) {
    return ContextEvent{event::MessageReceived{received->sender_did, {}}};
  }
  return event;
}

std::string debug_text(const ContextEvent& event) {
  return std::visit([](const auto& k) { return kind_debug_text(k); }, event);
}

}  // namespace qor::protocol::context
