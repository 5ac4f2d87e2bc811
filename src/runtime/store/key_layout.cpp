#include "runtime/store/key_layout.h"

#include <cstdio>

namespace qor::runtime::store::keys {

namespace {

StoreError refused(std::string_view component) {
  return StoreError::serialization_failed("invalid key component: contains forbidden characters: " +
                                          quoted(component));
}

StoreResult<std::string> join(std::string_view head, std::initializer_list<std::string_view> components,
                              std::string_view tail) {
  std::string out(head);
  bool first = true;
  for (auto c : components) {
    auto ok = check_component(c);
    if (!ok) return tl::unexpected(ok.error());
    if (!first) out += '/';
    out += c;
    first = false;
  }
  out += tail;
  return out;
}

}  // namespace

StoreResult<std::string_view> check_component(std::string_view c) {
  if (c.empty() || c == "." || c.find('/') != std::string_view::npos || c.find('\\') != std::string_view::npos ||
      c.find("..") != std::string_view::npos || c.find('\0') != std::string_view::npos)
    return tl::unexpected(refused(c));
  return c;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch == 0) {
      out += "\\0";
    } else if (ch < 0x20 || ch == 0x7F) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  out += '"';
  return out;
}

std::string sequence_digits(std::uint64_t seq) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%020llu", static_cast<unsigned long long>(seq));
  return buf;
}

StoreResult<std::string> context_prefix(std::string_view id) { return join("context/", {id}, "/"); }
StoreResult<std::string> full_snapshot_key(std::string_view id) { return join("context/", {id}, SNAPSHOT_SUFFIX); }
StoreResult<std::string> merkle_event_log_prefix(std::string_view id) {
  return join("context/", {id}, "/merkle_event_log/");
}
StoreResult<std::string> merkle_event_log_entry_key(std::string_view id, std::uint64_t seq) {
  auto prefix = merkle_event_log_prefix(id);
  if (!prefix) return prefix;
  return *prefix + sequence_digits(seq);
}
StoreResult<std::string> merkle_event_log_base_key(std::string_view id) {
  return join("context/", {id}, "/merkle_event_log_base");
}
StoreResult<std::string> governance_engine_state_key(std::string_view id) {
  return join("context/", {id}, "/governance_engine_state");
}
StoreResult<std::string> mls_prefix(std::string_view id) { return join("mls/", {id}, "/"); }
StoreResult<std::string> trust_prefix(std::string_view id) { return join("trust/", {id}, "/"); }

StoreResult<std::string> attestation_key(std::string_view a, std::string_view subject, std::string_view id) {
  auto head = join("trust/", {a}, "/attestation/");
  if (!head) return head;
  return join(*head, {subject, id}, "");
}
StoreResult<std::string> challenge_key(std::string_view a, std::string_view subject, std::string_view id) {
  auto head = join("trust/", {a}, "/challenge/");
  if (!head) return head;
  return join(*head, {subject, id}, "");
}
StoreResult<std::string> attestation_prefix(std::string_view a, std::string_view subject) {
  auto head = join("trust/", {a}, "/attestation/");
  if (!head) return head;
  return join(*head, {subject}, "/");
}
StoreResult<std::string> attestation_context_prefix(std::string_view a) { return join("trust/", {a}, "/attestation/"); }
StoreResult<std::string> challenge_prefix(std::string_view a, std::string_view subject) {
  auto head = join("trust/", {a}, "/challenge/");
  if (!head) return head;
  return join(*head, {subject}, "/");
}
StoreResult<std::string> revocation_notice_key(std::string_view a, std::string_view attestation_id,
                                               std::string_view issuer) {
  auto head = join("trust/", {a}, "/revocation/");
  if (!head) return head;
  return join(*head, {attestation_id, issuer}, "");
}
StoreResult<std::string> revocation_notice_prefix(std::string_view a) { return join("trust/", {a}, "/revocation/"); }
StoreResult<std::string> revocation_state_key(std::string_view a) { return join("trust/", {a}, "/revocation_state"); }

}  // namespace qor::runtime::store::keys
