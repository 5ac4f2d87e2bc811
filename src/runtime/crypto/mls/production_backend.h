#pragma once
// The MLS backend over the group layer: encodes every result, carries a
// generated key package's private material to the later join, and refuses to
// join twice with the same key package (its init key is recorded once used).
#include <memory>
#include <mutex>
#include <string>

#include "clock/clock.h"
#include "runtime/crypto/mls/backend.h"

namespace qor::runtime::crypto::mls::production_backend {

using namespace backend;  // NOLINT: the interface's vocabulary

// Where the consumed init-key records lie.
inline constexpr std::string_view CONSUMED_INIT_KEY_PREFIX = "qor-kp-consumed-initkey";

class ProductionMlsBackend final : public MlsBackend {
 public:
  // `keys` binds the local member's new leaves and checks everyone's.
  ProductionMlsBackend(std::shared_ptr<const clock::Clock> clock, qor::mls::group::MemberKeys keys)
      : clock_(std::move(clock)), keys_(std::move(keys)) {}

  // "qor-kp-consumed-initkey/" + hex SHA-256 of the key package's init key.
  static Result<std::string> consumed_init_key_key(util::ByteView key_package);

  Result<QorMlsGroup> create_group(const QorCredential& credential,
                                   const std::optional<WrappingKey>& wrapping_key) override;
  Result<AddMemberRaw> add_member_raw(QorMlsGroup& group, std::string_view member_did,
                                      util::ByteView key_package) override;
  Result<RemoveMemberRaw> remove_member_raw(QorMlsGroup& group, std::uint32_t leaf_index) override;
  Result<util::Bytes> encrypt(QorMlsGroup& group, util::ByteView plaintext) override;
  Result<qor::mls::encrypt::DecryptedContent> decrypt(QorMlsGroup& group, util::ByteView message) override;
  Result<void> process_commit(QorMlsGroup& group, util::ByteView message) override;
  Result<util::Bytes> advance_epoch(QorMlsGroup& group, const std::optional<WrappingKey>& wrapping_key) override;
  Result<util::Bytes> validate_key_package(util::ByteView key_package) override;
  Result<GeneratedKeyPackage> generate_key_package(const QorCredential& credential,
                                                   const std::optional<WrappingKey>& wrapping_key) override;
  Result<QorMlsGroup> join_from_welcome(util::ByteView welcome, SignerState signer_state,
                                        util::ByteView key_package_public_bytes) override;
  // The first store attached stays for the life of the backend.
  void set_consumed_init_key_store(std::shared_ptr<storage_adapter::MlsStorageAdapter> store) override;

 private:
  std::shared_ptr<storage_adapter::MlsStorageAdapter> consumed_store() const;

  std::shared_ptr<const clock::Clock> clock_;
  qor::mls::group::MemberKeys keys_;
  mutable std::mutex store_mutex_;
  std::shared_ptr<storage_adapter::MlsStorageAdapter> consumed_init_key_store_;
  // Held from the replay check to the record write of each join.
  std::mutex join_lock_;
};

}  // namespace qor::runtime::crypto::mls::production_backend
