#include "protocol/envelope/error.h"

#include <cstdio>

namespace qor::protocol::envelope {

std::string version_hex(std::uint16_t version) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(version));
  return buf;
}

std::string EnvelopeError::message() const {
  using K = Kind;
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  switch (kind) {
    case K::PayloadTooLarge: return "payload too large: " + n(a) + " bytes, maximum is " + n(b);
    case K::EnvelopeTooLarge: return "envelope too large: " + n(a) + " bytes, maximum is " + n(b);
    case K::InvalidPadding: return "invalid padding: " + text;
    case K::SigningFailed: return "signing failed: " + text;
    case K::VerificationFailed: return "verification failed: " + text;
    case K::SerializationFailed: return "serialization failed: " + text;
    case K::DeserializationFailed: return "deserialization failed: " + text;
    case K::PseudonymDerivationFailed: return "pseudonym derivation failed: " + text;
    case K::InvalidRoutingId: return "invalid routing_id: " + text;
    case K::InvalidRecipientHint: return "invalid recipient_hint: " + text;
    case K::MlsEncryptionFailed: return "MLS encryption failed: " + text;
    case K::MlsDecryptionFailed: return "MLS decryption failed: " + text;
    case K::ContentIntegrityFailed: return "content integrity failed: payload_hash mismatch";
    case K::UnsupportedVersion:
      return "unsupported envelope version: " + version_hex(static_cast<std::uint16_t>(a));
    case K::CategoryAViolation: return "Category A violation: " + text;
    case K::InnerSignatureMismatch: return "inner signature mismatch: message rejected";
    case K::SenderKeyEncryptionFailed: return "sender key encryption failed: " + text;
    case K::SenderKeyDecryptionFailed: return "sender key decryption failed: " + text;
    case K::UnknownSender: return "unknown sender: " + text;
    case K::TimestampInFuture:
      return "timestamp in future: envelope=" + n(a) + ", local=" + n(b) + ", tolerance=" + n(c) + "ms";
    case K::TimestampTooOld:
      return "timestamp too old: envelope=" + n(a) + ", local=" + n(b) + ", max_age=" + n(c) + "ms";
    case K::SequenceRegression:
      return "sequence regression: sender=" + text + " in context=" + context + ", received=" + n(a) +
             ", last_seen=" + n(b);
    case K::TimestampRegression:
      return "timestamp regression: sender=" + text + " in context=" + context + ", received=" + n(a) +
             ", last_seen=" + n(b);
  }
  return {};
}

}  // namespace qor::protocol::envelope
