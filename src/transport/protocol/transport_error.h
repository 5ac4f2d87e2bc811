#pragma once
// The error value of every client-side transport operation.
#include <string>

namespace qor::transport {

struct TransportError {
  enum class Kind {
    ConnectionFailed,
    SendFailed,
    SubscriptionFailed,
    NotConnected,
    Timeout,
    Protocol,
    BlobIntegrity,
    NotSupported,
    PayloadTooLarge
  };
  Kind kind;
  std::string text;  // BlobIntegrity: expected
  std::string got;   // BlobIntegrity only

  static TransportError connection_failed(std::string t) { return {Kind::ConnectionFailed, std::move(t), {}}; }
  static TransportError send_failed(std::string t) { return {Kind::SendFailed, std::move(t), {}}; }
  static TransportError subscription_failed(std::string t) { return {Kind::SubscriptionFailed, std::move(t), {}}; }
  static TransportError not_connected() { return {Kind::NotConnected, {}, {}}; }
  static TransportError timeout() { return {Kind::Timeout, {}, {}}; }
  static TransportError protocol(std::string t) { return {Kind::Protocol, std::move(t), {}}; }
  static TransportError blob_integrity(std::string expected, std::string got) {
    return {Kind::BlobIntegrity, std::move(expected), std::move(got)};
  }
  static TransportError not_supported(std::string t) { return {Kind::NotSupported, std::move(t), {}}; }
  static TransportError payload_too_large(std::string t) { return {Kind::PayloadTooLarge, std::move(t), {}}; }

  std::string to_string() const {
    switch (kind) {
      case Kind::ConnectionFailed: return "connection failed: " + text;
      case Kind::SendFailed: return "send failed: " + text;
      case Kind::SubscriptionFailed: return "subscription failed: " + text;
      case Kind::NotConnected: return "not connected";
      case Kind::Timeout: return "timeout";
      case Kind::Protocol: return "protocol error: " + text;
      case Kind::BlobIntegrity: return "blob integrity error: expected " + text + ", got " + got;
      case Kind::NotSupported: return "not supported: " + text;
      case Kind::PayloadTooLarge: return "payload too large: " + text;
    }
    return text;
  }
  bool operator==(const TransportError&) const = default;
};

}  // namespace qor::transport
