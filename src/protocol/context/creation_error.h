#pragma once
// The error of creating a context: a kind with its payload; to_string gives
// the user-facing message. A wrapped context error shows its own text.
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>

#include "protocol/context/context_error.h"

namespace qor::protocol::context::builder {

enum class ContextCreationErrorKind : std::uint8_t {
  TransportNotConnected,
  IdentityValidation,
  Crypto,
  Transport,
  EventLog,
  Context,
  TemplateValidation,
  BilateralPeerUnsupported,
  InvalidCeilingCategory,
  CreationFailed,
};

class ContextCreationError {
 public:
  struct CeilingCategory {
    std::string entry, reason;
    bool operator==(const CeilingCategory&) const = default;
  };
  using Payload = std::variant<std::monostate, std::string, ContextError, CeilingCategory>;

  static ContextCreationError transport_not_connected() { return {ContextCreationErrorKind::TransportNotConnected, {}}; }
  static ContextCreationError bilateral_peer_unsupported() {
    return {ContextCreationErrorKind::BilateralPeerUnsupported, {}};
  }
  static ContextCreationError identity_validation(std::string m) {
    return {ContextCreationErrorKind::IdentityValidation, std::move(m)};
  }
  static ContextCreationError crypto(std::string m) { return {ContextCreationErrorKind::Crypto, std::move(m)}; }
  static ContextCreationError transport(std::string m) { return {ContextCreationErrorKind::Transport, std::move(m)}; }
  static ContextCreationError event_log(std::string m) { return {ContextCreationErrorKind::EventLog, std::move(m)}; }
  static ContextCreationError template_validation(std::string m) {
    return {ContextCreationErrorKind::TemplateValidation, std::move(m)};
  }
  static ContextCreationError creation_failed(std::string m) {
    return {ContextCreationErrorKind::CreationFailed, std::move(m)};
  }
  static ContextCreationError context(ContextError e) { return {ContextCreationErrorKind::Context, std::move(e)}; }
  static ContextCreationError invalid_ceiling_category(std::string entry, std::string reason) {
    return {ContextCreationErrorKind::InvalidCeilingCategory, CeilingCategory{std::move(entry), std::move(reason)}};
  }

  ContextCreationErrorKind kind() const { return kind_; }
  const Payload& payload() const { return payload_; }
  std::string to_string() const;

  bool operator==(const ContextCreationError&) const = default;

 private:
  ContextCreationError(ContextCreationErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  ContextCreationErrorKind kind_;
  Payload payload_;
};

inline std::ostream& operator<<(std::ostream& os, const ContextCreationError& e) { return os << e.to_string(); }

// A context error of the creation-failed kind carrying a creation error's text.
inline ContextError creation_failed_from(const ContextCreationError& cause) {
  return ContextError::creation(cause.to_string());
}

}  // namespace qor::protocol::context::builder
