#pragma once
// The one error value of the binding layer: a kind, a message and a stable
// code ("QOR-VALID-7001"), plus one extra field for the saga kinds. The
// Python module raises it as the exception class of its kind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor::ffi::common {

class QorPyError {
 public:
  enum class Kind { Identity, Context, Crypto, Transport, Permission, Validation, SagaAborted, SagaNeedsRepair, SagaBusy };

  QorPyError(Kind kind, std::string message, std::string code)
      : kind_(kind), message_(std::move(message)), code_(std::move(code)) {}

  static QorPyError identity(std::string m) { return {Kind::Identity, std::move(m), "QOR-IDENT-1001"}; }
  static QorPyError identity_with_code(std::string m, std::string code) {
    return {Kind::Identity, std::move(m), std::move(code)};
  }
  static QorPyError context(std::string m) { return {Kind::Context, std::move(m), "QOR-CTX-2001"}; }
  static QorPyError transport(std::string m) { return {Kind::Transport, std::move(m), "QOR-TRANS-5001"}; }
  static QorPyError ucan(std::string m) { return {Kind::Permission, std::move(m), "QOR-PERM-3001"}; }
  static QorPyError validation(std::string m) { return {Kind::Validation, std::move(m), "QOR-VALID-7001"}; }
  static QorPyError validation_with_code(std::string m, std::string code) {
    return {Kind::Validation, std::move(m), std::move(code)};
  }
  static QorPyError saga_aborted(std::string m, std::string code, std::optional<std::uint64_t> retry_after_ms) {
    QorPyError e{Kind::SagaAborted, std::move(m), std::move(code)};
    e.retry_after_ms_ = retry_after_ms;
    return e;
  }
  static QorPyError saga_needs_repair(std::string m, std::string code, std::string saga_id) {
    QorPyError e{Kind::SagaNeedsRepair, std::move(m), std::move(code)};
    e.extra_text_ = std::move(saga_id);
    return e;
  }
  static QorPyError saga_busy(std::string m, std::string code, std::string contended_context) {
    QorPyError e{Kind::SagaBusy, std::move(m), std::move(code)};
    e.extra_text_ = std::move(contended_context);
    return e;
  }

  // Conversions from component errors, given their display text.
  static QorPyError from_transport_error(std::string_view text);
  static QorPyError from_ucan_error(std::string_view text);
  static QorPyError from_discovery_error(std::string_view text);
  static QorPyError handle_affinity();
  // The "permission denied: {detail}" case of a context error: the code is
  // taken from the start of the detail when it carries one.
  static QorPyError from_permission_denied(std::string_view detail);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const std::string& code() const { return code_; }
  std::optional<std::uint64_t> retry_after_ms() const { return retry_after_ms_; }
  // saga_id or contended_context.
  const std::string& extra_text() const { return extra_text_; }

  // "[{code}] validation error: {message}" and so on by kind.
  std::string to_string() const;

 private:
  Kind kind_;
  std::string message_;
  std::string code_;
  std::optional<std::uint64_t> retry_after_ms_;
  std::string extra_text_;
};

// "QOR-{AREA}-{NUMBER}" read from the start of `detail` (after leading white
// space), the token ending at ':' or white space; none when malformed.
std::optional<std::string> extract_error_code(std::string_view detail);

}  // namespace qor::ffi::common
