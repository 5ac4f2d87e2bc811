#include "protocol/context/creation_error.h"

#include "protocol/context/debug_text.h"

namespace qor::protocol::context::builder {

std::string ContextCreationError::to_string() const {
  using K = ContextCreationErrorKind;
  auto text = [&]() -> const std::string& { return std::get<std::string>(payload_); };
  switch (kind_) {
    case K::TransportNotConnected: return "transport is not connected";
    case K::IdentityValidation: return "identity validation failed: " + text();
    case K::Crypto: return "crypto operation failed: " + text();
    case K::Transport: return "transport operation failed: " + text();
    case K::EventLog: return "event log operation failed: " + text();
    case K::Context: return std::get<ContextError>(payload_).to_string();
    case K::TemplateValidation: return "template validation failed: " + text();
    case K::BilateralPeerUnsupported:
      return "bilateral peer supplied to context creation, but invitation delivery is not available at this "
             "layer; create the context without a peer and invite the counterparty explicitly";
    case K::InvalidCeilingCategory: {
      const auto& c = std::get<CeilingCategory>(payload_);
      return "InvalidCeilingCategory: ceiling entry " + debug_string(c.entry) + " is malformed (" + c.reason +
             ")";
    }
    case K::CreationFailed: return "context creation failed: " + text();
  }
  return {};
}

}  // namespace qor::protocol::context::builder
