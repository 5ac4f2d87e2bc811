#pragma once
// The one error of the MLS group layer and of its users (the crypto provider
// and the key-package store): a case, what fills its text, and the text.
#include <cstdint>
#include <ostream>
#include <string>

namespace qor::mls::error {

class MlsError {
 public:
  // In declaration order.
  enum class Kind {
    GroupCreationFailed,
    AddMemberFailed,
    RemoveMemberFailed,
    MergeCommitFailed,
    GroupNotActive,
    KeyPackageGenerationFailed,
    WelcomeFailed,
    InvalidCredential,
    CredentialSerializationFailed,
    StorageFailed,
    GroupDestroyed,
    EncryptionFailed,
    DecryptionFailed,
    NotApplicationMessage,
    CommitProcessingFailed,
    UpdateFailed,
    StaleEpochMessage,
    KeyPackageBufferExhausted,
    InvalidDidFormat,
    ExtensionError,
    MemberNotFound,
    KeyPackageReplay,
    KeyPackageLifetimeInvalid,
    SnapshotFailed,
    ConvergentTimestampMissing,
    ConvergentTimestampMalformed,
  };

  // A case whose payload is one text (or none).
  MlsError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

  static MlsError stale_epoch_message(std::string sender, std::uint64_t epoch);
  static MlsError member_not_found(std::uint32_t leaf_index);
  static MlsError key_package_lifetime_invalid(std::uint64_t not_before, std::uint64_t not_after, std::uint64_t now);

  Kind kind() const { return kind_; }
  // The text payload: the detail, the offending DID, or the sender of a stale message.
  const std::string& detail() const { return detail_; }
  std::uint64_t epoch() const { return a_; }
  std::uint32_t leaf_index() const { return static_cast<std::uint32_t>(a_); }
  std::uint64_t not_before() const { return a_; }
  std::uint64_t not_after() const { return b_; }
  std::uint64_t now() const { return c_; }

  // The user-facing message.
  std::string text() const;

  friend bool operator==(const MlsError&, const MlsError&) = default;

 private:
  Kind kind_;
  std::string detail_;
  std::uint64_t a_ = 0, b_ = 0, c_ = 0;
};

std::ostream& operator<<(std::ostream& os, const MlsError& e);

}  // namespace qor::mls::error
