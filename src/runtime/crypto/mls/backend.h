#pragma once
// MLS group operations on encoded messages and key packages, behind an
// interface. Commits and Welcomes are RFC 9420 MLSMessages, key packages and
// group infos bare structures, all in the TLS presentation encoding.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "bytes/secret_bytes.h"
#include "mls/credential/credential.h"
#include "mls/group/encrypt.h"
#include "mls/group/group.h"
#include "runtime/crypto/mls/storage_adapter.h"

namespace qor::runtime::crypto::mls::backend {

using qor::mls::credential::QorCredential;
using qor::mls::error::MlsError;
using qor::mls::group::QorMlsGroup;
using qor::mls::group::WrappingKey;

template <class T>
using Result = tl::expected<T, MlsError>;

// The MessagePack bytes of one SerializedSigner; wiped when released.
using SignerState = util::SecretBytes;

struct AddMemberRaw {
  util::Bytes commit;
  util::Bytes welcome;
  std::optional<util::Bytes> group_info;
};

struct RemoveMemberRaw {
  util::Bytes commit;
  std::optional<util::Bytes> group_info;
};

struct GeneratedKeyPackage {
  util::Bytes key_package;
  SignerState signer_state;
};

// Operations that take a group need exclusive use of it; the caller provides that.
class MlsBackend {
 public:
  virtual ~MlsBackend() = default;
  virtual Result<QorMlsGroup> create_group(const QorCredential& credential,
                                           const std::optional<WrappingKey>& wrapping_key) = 0;
  // The key package must name `member_did` and bind its leaf to it.
  virtual Result<AddMemberRaw> add_member_raw(QorMlsGroup& group, std::string_view member_did,
                                              util::ByteView key_package) = 0;
  virtual Result<RemoveMemberRaw> remove_member_raw(QorMlsGroup& group, std::uint32_t leaf_index) = 0;
  virtual Result<util::Bytes> encrypt(QorMlsGroup& group, util::ByteView plaintext) = 0;
  virtual Result<qor::mls::encrypt::DecryptedContent> decrypt(QorMlsGroup& group, util::ByteView message) = 0;
  virtual Result<void> process_commit(QorMlsGroup& group, util::ByteView message) = 0;
  virtual Result<util::Bytes> advance_epoch(QorMlsGroup& group, const std::optional<WrappingKey>& wrapping_key) = 0;
  // Also checks the credential's member binding.
  virtual Result<util::Bytes> validate_key_package(util::ByteView key_package) = 0;
  virtual Result<GeneratedKeyPackage> generate_key_package(const QorCredential& credential,
                                                           const std::optional<WrappingKey>& wrapping_key) = 0;
  virtual Result<QorMlsGroup> join_from_welcome(util::ByteView welcome, SignerState signer_state,
                                                util::ByteView key_package_public_bytes) = 0;
  virtual void set_consumed_init_key_store(std::shared_ptr<storage_adapter::MlsStorageAdapter> store) = 0;
};

}  // namespace qor::runtime::crypto::mls::backend
