#pragma once
// Revoking capability tokens. A token is named by its revocation id, the hex
// SHA-256 of its text exactly as presented. A revocation runs as a short
// transaction over a per-context list: authorise, mark pending (from here on
// the token is refused), distribute, confirm, log.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include <tl/expected.hpp>

#include "protocol/ucan/error.h"

namespace qor::protocol::crypto::ucan {

// What validation asks about every token of a chain.
class RevocationChecker {
 public:
  virtual ~RevocationChecker() = default;
  // True for a revoked token, also while its revocation is under way.
  virtual bool is_revoked(std::string_view revocation_id) const = 0;
};

namespace revoke {

// 64 lower-case hex digits of SHA-256 over the token text.
std::string compute_revocation_cid(std::string_view token_text);

enum class RevocationEntryState : std::uint8_t { Pending = 1, Confirmed = 2 };

// Not locked: revoke_ucan needs the list to itself for its whole run.
class RevocationList final : public RevocationChecker {
 public:
  explicit RevocationList(std::string context_id) : context_id_(std::move(context_id)) {}

  const std::string& context_id() const { return context_id_; }
  const std::unordered_map<std::string, RevocationEntryState>& entries() const { return entries_; }

  bool is_revoked(std::string_view revocation_id) const override {
    return entries_.contains(std::string(revocation_id));
  }
  // A confirmed entry stays confirmed.
  void mark_pending(std::string_view revocation_id);
  // Pending -> Confirmed; anything else is left as it is.
  void confirm_revocation(std::string_view revocation_id);
  // Removes a pending entry only.
  void rollback_revocation(std::string_view revocation_id);

 private:
  std::string context_id_;
  std::unordered_map<std::string, RevocationEntryState> entries_;
};

class RevocationAuthorizer {
 public:
  virtual ~RevocationAuthorizer() = default;
  // Refuses with "revocation unauthorized: {reason}".
  virtual tl::expected<void, UcanError> authorize_revocation(std::string_view revocation_id,
                                                             std::string_view revoker_did) = 0;
};

class RevocationDistributor {
 public:
  virtual ~RevocationDistributor() = default;
  virtual tl::expected<void, UcanError> distribute_revocation(std::string_view context_id,
                                                              std::string_view revocation_id) = 0;
};

class RevocationEventLogger {
 public:
  virtual ~RevocationEventLogger() = default;
  virtual tl::expected<void, UcanError> log_token_revoked(std::string_view context_id, std::string_view revocation_id,
                                                          std::string_view revoker_did) = 0;
};

// {"context_id":..,"revoker_did":..,"token_cid":..}, compact.
tl::expected<std::string, UcanError> token_revoked_payload(std::string_view context_id, std::string_view revocation_id,
                                                           std::string_view revoker_did);

// Returns the revocation id. A failed distribution rolls the entry back; a
// failed log leaves the token revoked and reports the logger's error.
tl::expected<std::string, UcanError> revoke_ucan(RevocationList& list, std::string_view token_text,
                                                 std::string_view revoker_did, RevocationAuthorizer& authorizer,
                                                 RevocationDistributor& distributor, RevocationEventLogger& logger);

}  // namespace revoke
}  // namespace qor::protocol::crypto::ucan
