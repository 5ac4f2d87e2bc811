#pragma once
// Per-member access keys of a context, and content encrypted once under a
// fresh content key that is wrapped (RFC 3394) for each member allowed to read.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "bytes/bytes.h"

namespace qor::protocol::crypto::access_keys {

struct AccessKeyError {
  enum class Kind {
    HpkeEncryptionFailed,
    HpkeDecryptionFailed,
    VerificationFailed,
    SigningFailed,
    SerializationFailed,
    KeyCustodyFailed,
    EpochOverflow,
    StaleAccessKeyRequest,
    ReplayedAccessKeyRequest,
    ContentEncryptionFailed,
    IntegrityCheckFailed,
    KeyUnwrapFailed,
    NotARecipient,
    InvalidWrappedKeyLength,
  };
  Kind kind;
  std::string text;
  std::uint64_t size = 0;
  std::string message() const;
};

// One member's key for one context; every copy wipes itself on release.
struct AccessKey {
  std::array<std::uint8_t, 32> key{};
  std::string context_id;
  std::string member_did;
  std::uint64_t epoch = 0;

  AccessKey() = default;
  AccessKey(const std::array<std::uint8_t, 32>& k, std::string ctx, std::string member, std::uint64_t e)
      : key(k), context_id(std::move(ctx)), member_did(std::move(member)), epoch(e) {}
  AccessKey(const AccessKey&) = default;
  AccessKey& operator=(const AccessKey& o);
  AccessKey(AccessKey&& o) noexcept : AccessKey(static_cast<const AccessKey&>(o)) {}
  AccessKey& operator=(AccessKey&& o) noexcept { return *this = static_cast<const AccessKey&>(o); }
  ~AccessKey() { wipe(); }
  void wipe();
  bool operator==(const AccessKey& o) const;
};

AccessKey generate_access_key(std::string_view context_id, std::string_view member_did);

class AccessKeyStore {
 public:
  using Keys = std::unordered_map<std::string, std::unordered_map<std::string, AccessKey>>;
  const AccessKey* get(std::string_view context_id, std::string_view member_did) const;
  void set(std::string_view context_id, std::string_view member_did, AccessKey key);
  std::optional<AccessKey> remove(std::string_view context_id, std::string_view member_did);
  std::unordered_map<std::string, AccessKey> get_all(std::string_view context_id) const;
  const Keys& keys() const { return keys_; }
  Keys& keys() { return keys_; }

 private:
  Keys keys_;
};

// 32 random bytes, wiped on release; never written to any record.
class ContentEncryptionKey {
 public:
  static ContentEncryptionKey generate();
  static std::optional<ContentEncryptionKey> from_bytes(util::ByteView b);
  ContentEncryptionKey(const ContentEncryptionKey&) = delete;
  ContentEncryptionKey& operator=(const ContentEncryptionKey&) = delete;
  ContentEncryptionKey(ContentEncryptionKey&& o) noexcept : bytes_(o.bytes_) { o.wipe(); }
  ~ContentEncryptionKey() { wipe(); }
  void wipe();
  util::ByteView view() const { return bytes_; }

 private:
  ContentEncryptionKey() = default;
  std::array<std::uint8_t, 32> bytes_{};
};

using MemberId = std::array<std::uint8_t, 8>;
struct WrappedCek {
  MemberId member_id{};
  std::array<std::uint8_t, 40> wrapped_key{};
  bool operator==(const WrappedCek&) const = default;
};

struct WrappedContent {
  util::Bytes ciphertext;
  std::array<std::uint8_t, 12> nonce{};
  std::vector<WrappedCek> wrapped_ceks;
  bool operator==(const WrappedContent&) const = default;
};

// First 8 bytes of SHA-256 over the member DID text.
MemberId member_id_of(std::string_view member_did);

std::array<std::uint8_t, 40> wrap_cek(const ContentEncryptionKey& cek, const AccessKey& key);
tl::expected<ContentEncryptionKey, AccessKeyError> unwrap_cek(util::ByteView wrapped, const AccessKey& key);
util::Bytes build_aad(std::string_view context_id, std::string_view author_did, std::uint64_t first,
                      std::uint64_t second);

using Recipient = std::pair<std::string, AccessKey>;
tl::expected<WrappedContent, AccessKeyError> wrap_content(util::ByteView plaintext,
                                                          const std::vector<Recipient>& recipients,
                                                          std::string_view context_id, std::string_view author_did,
                                                          std::uint64_t first, std::uint64_t second);
tl::expected<util::Bytes, AccessKeyError> unwrap_content(const WrappedContent& content, std::string_view member_did,
                                                         const AccessKey& key, std::string_view context_id,
                                                         std::string_view author_did, std::uint64_t first,
                                                         std::uint64_t second);

}  // namespace qor::protocol::crypto::access_keys
