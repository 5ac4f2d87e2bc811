#include "ffi/common/binding_error.h"

#include <cctype>

namespace qor::ffi::common {
namespace {

const char* kind_text(QorPyError::Kind k) {
  switch (k) {
    case QorPyError::Kind::Identity: return "identity error";
    case QorPyError::Kind::Context: return "context error";
    case QorPyError::Kind::Crypto: return "crypto error";
    case QorPyError::Kind::Transport: return "transport error";
    case QorPyError::Kind::Permission: return "permission error";
    case QorPyError::Kind::Validation: return "validation error";
    case QorPyError::Kind::SagaAborted: return "saga aborted";
    case QorPyError::Kind::SagaNeedsRepair: return "saga needs repair";
    case QorPyError::Kind::SagaBusy: return "saga busy";
  }
  return "error";
}

// Unicode white space as UTF-8 at the start of `s`: its length, or 0.
std::size_t white_space_len(std::string_view s) {
  auto b0 = static_cast<unsigned char>(s[0]);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  static constexpr std::string_view multi[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (auto m : multi) {
    if (s.substr(0, m.size()) == m) return m.size();
  }
  // U+2000..U+200A: E2 80 80..8A
  if (s.size() >= 3 && b0 == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A) {
    return 3;
  }
  return 0;
}

}  // namespace

std::string QorPyError::to_string() const { return "[" + code_ + "] " + kind_text(kind_) + ": " + message_; }

QorPyError QorPyError::from_transport_error(std::string_view text) {
  return transport(std::string(text) + " — check relay URL, network connectivity, and transport configuration");
}

QorPyError QorPyError::from_ucan_error(std::string_view text) {
  return ucan(std::string(text) + " — check token format, signatures, time bounds, and capability chain");
}

QorPyError QorPyError::from_discovery_error(std::string_view text) {
  return {Kind::Context,
          "discovery operation failed: " + std::string(text) + " — check relay connectivity and search parameters",
          "QOR-CTX-2008"};
}

QorPyError QorPyError::handle_affinity() {
  return {Kind::Permission,
          "handle belongs to a different QOR instance — use the QOR instance that created this handle (check "
          "qor.instance_id matches handle.instance_id)",
          "QOR-PERM-3030"};
}

QorPyError QorPyError::from_permission_denied(std::string_view detail) {
  std::string code = extract_error_code(detail).value_or("QOR-PERM-3001");
  bool perm = code.size() >= 9 && code.compare(0, 9, "QOR-PERM-") == 0;
  return {perm ? Kind::Permission : Kind::Context, "permission denied: " + std::string(detail), code};
}

std::optional<std::string> extract_error_code(std::string_view detail) {
  while (!detail.empty()) {
    auto n = white_space_len(detail);
    if (n == 0) break;
    detail.remove_prefix(n);
  }
  if (detail.size() <= 4 || detail.substr(0, 4) != "QOR-") return std::nullopt;
  auto rest = detail.substr(4);
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != ':' && white_space_len(rest.substr(end)) == 0) ++end;
  if (end == rest.size()) return std::nullopt;
  auto token = rest.substr(0, end);
  auto dash = token.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto area = token.substr(0, dash);
  auto number = token.substr(dash + 1);
  if (area.empty() || number.empty()) return std::nullopt;
  for (char c : area) {
    if (!std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return "QOR-" + std::string(area) + "-" + std::string(number);
}

}  // namespace qor::ffi::common
