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
#include "protocol/codec/field_codecs.h"
#include "record/record.h"

namespace qor::protocol::crypto::access_keys {

// Exactly N bytes: an array of integers (a bin under bytes_as_bin) on writing;
// an array or a bin on reading.
template <std::size_t N>
struct ExactBytesCodec {
  using T = std::array<std::uint8_t, N>;
  static void write(msgpack::Writer& w, const T& v, const record::WriteOptions& o) {
    if (o.bytes_as_bin) return w.bin(v);
    w.array_header(N);
    for (auto b : v) w.uint(b);
  }
  static record::Status read(msgpack::Reader& r, T& out);
  static record::Json to_json(const T& v) {
    record::Json a = record::Json::array();
    for (auto b : v) a.push_back(b);
    return a;
  }
};
record::Status read_exact_bytes(msgpack::Reader& r, std::uint8_t* out, std::size_t n);
template <std::size_t N>
record::Status ExactBytesCodec<N>::read(msgpack::Reader& r, T& out) {
  return read_exact_bytes(r, out.data(), N);
}

// A 32-byte key: an array of 32 integers (a bin under bytes_as_bin) on
// writing; an array of exactly 32 integers or a bin of exactly 32 bytes on
// reading ("invalid length 31, expected an array of length 32").
struct KeyArrayCodec {
  using T = std::array<std::uint8_t, 32>;
  static void write(msgpack::Writer& w, const T& v, const record::WriteOptions& o) {
    record::Codec<T>::write(w, v, o);
  }
  static record::Status read(msgpack::Reader& r, T& out);
  static record::Json to_json(const T& v) { return record::Codec<T>::to_json(v); }
  static record::Status read_json(jsonio::Reader& r, T& out) { return record::Codec<T>::read_json(r, out); }
};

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

  static constexpr std::string_view record_name = "AccessKey";
  static constexpr auto fields() {
    return std::tuple{record::field("key", &AccessKey::key, KeyArrayCodec{}),
                      record::field("context_id", &AccessKey::context_id),
                      record::field("member_did", &AccessKey::member_did), record::field("epoch", &AccessKey::epoch)};
  }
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

  Keys keys_;
  bool operator==(const AccessKeyStore&) const = default;
  static constexpr std::string_view record_name = "AccessKeyStore";
  static constexpr auto fields() { return std::tuple{record::field("keys", &AccessKeyStore::keys_)}; }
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
  static constexpr std::string_view record_name = "WrappedCek";
  static constexpr auto fields() {
    return std::tuple{record::field("member_id", &WrappedCek::member_id, ExactBytesCodec<8>{}),
                      record::field("wrapped_key", &WrappedCek::wrapped_key, ExactBytesCodec<40>{})};
  }
};

struct WrappedContent {
  util::Bytes ciphertext;
  std::array<std::uint8_t, 12> nonce{};
  std::vector<WrappedCek> wrapped_ceks;
  bool operator==(const WrappedContent&) const = default;
  static constexpr std::string_view record_name = "WrappedContent";
  static constexpr auto fields() {
    return std::tuple{record::field("ciphertext", &WrappedContent::ciphertext, field_codecs::bin_bytes_codec{}),
                      record::field("nonce", &WrappedContent::nonce, ExactBytesCodec<12>{}),
                      record::field("wrapped_ceks", &WrappedContent::wrapped_ceks)};
  }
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
