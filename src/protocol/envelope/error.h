#pragma once
// The error value of the whole envelope layer: one kind, the values it carries
// and its user-facing text.
#include <cstdint>
#include <string>

namespace qor::protocol::envelope {

struct EnvelopeError {
  enum class Kind {
    PayloadTooLarge,
    EnvelopeTooLarge,
    InvalidPadding,
    SigningFailed,
    VerificationFailed,
    SerializationFailed,
    DeserializationFailed,
    PseudonymDerivationFailed,
    InvalidRoutingId,
    InvalidRecipientHint,
    MlsEncryptionFailed,
    MlsDecryptionFailed,
    ContentIntegrityFailed,
    UnsupportedVersion,
    CategoryAViolation,
    InnerSignatureMismatch,
    SenderKeyEncryptionFailed,
    SenderKeyDecryptionFailed,
    UnknownSender,
    TimestampInFuture,
    TimestampTooOld,
    SequenceRegression,
    TimestampRegression,
  };

  Kind kind;
  std::string text;     // the detail text, or the sender of a regression
  std::string context;  // the context of a regression
  // size/max, envelope/local/limit, received/last_seen, or the version.
  std::uint64_t a = 0, b = 0, c = 0;

  std::string message() const;
  bool operator==(const EnvelopeError&) const = default;

  static EnvelopeError with_text(Kind k, std::string text) { return {k, std::move(text), {}, 0, 0, 0}; }
  static EnvelopeError sizes(Kind k, std::uint64_t size, std::uint64_t max) { return {k, {}, {}, size, max, 0}; }
  static EnvelopeError plain(Kind k) { return {k, {}, {}, 0, 0, 0}; }
  static EnvelopeError unsupported_version(std::uint16_t v) { return {Kind::UnsupportedVersion, {}, {}, v, 0, 0}; }
  static EnvelopeError timestamp(Kind k, std::uint64_t envelope, std::uint64_t local, std::uint64_t limit) {
    return {k, {}, {}, envelope, local, limit};
  }
  static EnvelopeError regression(Kind k, std::string sender, std::string context, std::uint64_t received,
                                  std::uint64_t last_seen) {
    return {k, std::move(sender), std::move(context), received, last_seen, 0};
  }
};

// 0x followed by four lower-case hexadecimal digits.
std::string version_hex(std::uint16_t version);

}  // namespace qor::protocol::envelope
