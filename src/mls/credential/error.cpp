#include "mls/credential/error.h"

namespace qor::mls::error {

MlsError MlsError::stale_epoch_message(std::string sender, std::uint64_t epoch) {
  MlsError e(Kind::StaleEpochMessage, std::move(sender));
  e.a_ = epoch;
  return e;
}

MlsError MlsError::member_not_found(std::uint32_t leaf_index) {
  MlsError e(Kind::MemberNotFound);
  e.a_ = leaf_index;
  return e;
}

MlsError MlsError::key_package_lifetime_invalid(std::uint64_t not_before, std::uint64_t not_after,
                                                std::uint64_t now) {
  MlsError e(Kind::KeyPackageLifetimeInvalid);
  e.a_ = not_before;
  e.b_ = not_after;
  e.c_ = now;
  return e;
}

std::string MlsError::text() const {
  const std::string& d = detail_;
  switch (kind_) {
    case Kind::GroupCreationFailed: return "group creation failed: " + d;
    case Kind::AddMemberFailed: return "add member failed: " + d;
    case Kind::RemoveMemberFailed: return "remove member failed: " + d;
    case Kind::MergeCommitFailed: return "merge pending commit failed: " + d;
    case Kind::GroupNotActive: return "group is not active";
    case Kind::KeyPackageGenerationFailed: return "key package generation failed: " + d;
    case Kind::WelcomeFailed: return "welcome processing failed: " + d;
    case Kind::InvalidCredential: return "invalid credential: " + d;
    case Kind::CredentialSerializationFailed: return "credential serialization failed: " + d;
    case Kind::StorageFailed: return "storage error: " + d;
    case Kind::GroupDestroyed: return "group has been destroyed";
    case Kind::EncryptionFailed: return "encryption failed: " + d;
    case Kind::DecryptionFailed: return "decryption failed: " + d;
    case Kind::NotApplicationMessage: return "not an application message";
    case Kind::CommitProcessingFailed: return "commit processing failed: " + d;
    case Kind::UpdateFailed: return "update failed: " + d;
    case Kind::StaleEpochMessage: return "stale epoch message from " + d + " at epoch " + std::to_string(a_);
    case Kind::KeyPackageBufferExhausted: return "key package buffer exhausted";
    case Kind::InvalidDidFormat: return "invalid DID format: " + d;
    case Kind::ExtensionError: return "extension error: " + d;
    case Kind::MemberNotFound: return "member not found at leaf index " + std::to_string(a_);
    case Kind::KeyPackageReplay: return "key package replay: init key already consumed";
    case Kind::KeyPackageLifetimeInvalid:
      return "key package lifetime invalid: not_before=" + std::to_string(a_) + ", not_after=" + std::to_string(b_) +
             ", now=" + std::to_string(c_);
    case Kind::SnapshotFailed: return "MLS state snapshot error: " + d;
    case Kind::ConvergentTimestampMissing: return "convergent committer timestamp missing from MLS AAD";
    case Kind::ConvergentTimestampMalformed: return "convergent committer timestamp malformed: " + d;
  }
  return "unknown MLS error";
}

std::ostream& operator<<(std::ostream& os, const MlsError& e) { return os << e.text(); }

}  // namespace qor::mls::error
