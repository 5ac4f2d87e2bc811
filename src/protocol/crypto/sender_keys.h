#pragma once
// Each sender's current symmetric key per context, and per-sender epoch
// high-water marks that keep an older key from replacing a newer one.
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
#include "record/record.h"

namespace qor::protocol::crypto::sender_keys {

// A 32-byte AES-256 key, wiped whenever a copy is destroyed or overwritten.
class SenderKey {
 public:
  SenderKey() { bytes_.fill(0); }
  explicit SenderKey(const std::array<std::uint8_t, 32>& b) : bytes_(b) {}
  // Refuses anything but 32 bytes.
  static std::optional<SenderKey> from_bytes(util::ByteView b);
  static SenderKey generate();
  SenderKey(const SenderKey&) = default;
  SenderKey& operator=(const SenderKey& o);
  SenderKey(SenderKey&& o) noexcept : bytes_(o.bytes_) {}
  SenderKey& operator=(SenderKey&& o) noexcept { return *this = static_cast<const SenderKey&>(o); }
  ~SenderKey();

  util::ByteView view() const { return bytes_; }
  const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }
  bool operator==(const SenderKey& o) const;

 private:
  std::array<std::uint8_t, 32> bytes_;
};

struct SenderKeyError {
  enum class Kind {
    EncryptionFailed,
    AuthenticationFailed,
    CiphertextTooShort,
    SigningFailed,
    VerificationFailed,
    SerializationFailed,
    HpkeEncryptionFailed,
    HpkeDecryptionFailed,
    KeyCustodyFailed,
    ReplayedRequest,
    StaleBlockNotification,
    StaleKeyRequest,
    UnsupportedBroadcastVersion,
    EpochOverflow,
    EpochNotMonotonic,
    EpochMismatch,
    NotContextMember,
    CategoryAViolation,
    MessageTooLarge,
  };
  Kind kind;
  std::string text;  // detail, or the sender of EpochNotMonotonic
  std::uint64_t a = 0, b = 0;

  std::string message() const;
  static SenderKeyError with_text(Kind k, std::string t) { return {k, std::move(t), 0, 0}; }
  static SenderKeyError plain(Kind k) { return {k, {}, 0, 0}; }
  static SenderKeyError numbers(Kind k, std::uint64_t a, std::uint64_t b) { return {k, {}, a, b}; }
};

// Refusals of merge_incoming_epochs: (sender, current mark, incoming epoch).
using EpochRefusal = std::tuple<std::string, std::uint64_t, std::uint64_t>;

class SenderKeyStore {
 public:
  // Installs a received key only if its epoch is strictly above the sender's mark.
  tl::expected<void, SenderKeyError> set_checked(std::string_view context, std::string_view sender, SenderKey key,
                                                 std::uint64_t epoch);
  // Installs without any epoch check and without touching the marks.
  void set_unchecked(std::string_view context, std::string_view sender, SenderKey key);
  std::uint64_t epoch(std::string_view context, std::string_view sender) const;
  std::vector<std::pair<std::string, std::uint64_t>> epochs_for_context(std::string_view context) const;
  const SenderKey* get(std::string_view context, std::string_view sender) const;
  std::unordered_map<std::string, SenderKey> get_all(std::string_view context) const;
  std::optional<SenderKey> remove(std::string_view context, std::string_view sender);
  // Sets the mark to exactly this value (it may go down): for rebuilding from saved state.
  void restore_epoch_high_water(std::string_view context, std::string_view sender, std::uint64_t epoch);
  // All or nothing: every entry must lie within max_advance above the current
  // mark (and, unless tolerate_lower, not below it); then marks rise to them.
  tl::expected<void, std::vector<EpochRefusal>> merge_incoming_epochs(
      std::string_view context, std::vector<std::pair<std::string, std::uint64_t>> incoming,
      std::uint64_t max_advance, bool tolerate_lower);

 private:
  template <class V>
  using Table = std::unordered_map<std::string, std::unordered_map<std::string, V>>;
  Table<SenderKey> keys_;
  Table<std::uint64_t> epochs_;
};

}  // namespace qor::protocol::crypto::sender_keys

// Inside snapshots: exactly its 32 bytes, written as an array of 32 integers;
// read from such an array or a 32-byte bin.
template <>
struct record::Codec<qor::protocol::crypto::sender_keys::SenderKey> {
  using T = qor::protocol::crypto::sender_keys::SenderKey;
  static void write(msgpack::Writer& w, const T& v, const WriteOptions&) {
    w.array_header(32);
    for (auto b : v.bytes()) w.uint(b);
  }
  static Status read(msgpack::Reader& r, T& out);
  static Json to_json(const T& v) {
    Json a = Json::array();
    for (auto b : v.bytes()) a.push_back(b);
    return a;
  }
  static Status read_json(jsonio::Reader& r, T& out);
};
