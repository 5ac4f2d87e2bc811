#include "protocol/context/broadcast_content_error.h"

namespace qor::protocol::context::broadcast_content {

std::string BroadcastContentError::to_string() const {
  using K = BroadcastContentErrorKind;
  switch (kind) {
    case K::InvalidMagic: return "invalid broadcast content magic prefix";
    case K::UnsupportedVersion: return "unsupported broadcast content version: " + std::to_string(number);
    case K::Deserialization: return "broadcast content deserialization failed: " + message;
    case K::InvalidPath: return "invalid content path: " + message;
    case K::InvalidMimeType: return "invalid MIME type: " + message;
    case K::InvalidDeployId: return "invalid deploy ID: " + message;
    case K::BodyTooLarge:
      return "body too large: " + std::to_string(number) + " bytes (max " + std::to_string(MAX_BODY_BYTES) + ")";
    case K::PayloadTooLarge: return "broadcast payload too large: " + std::to_string(number) + " bytes";
    case K::InvalidEtagFormat: return "invalid etag format: " + message;
    case K::EtagMismatch: return "etag mismatch: expected " + message + ", actual " + actual;
  }
  return {};
}

}  // namespace qor::protocol::context::broadcast_content
