#include "protocol/crypto/sender_keys.h"

#include <cstdio>
#include <limits>

#include "bytes/secret_bytes.h"
#include "primitives/primitives.h"
#include "protocol/codec/field_codecs.h"

namespace qor::protocol::crypto::sender_keys {

std::optional<SenderKey> SenderKey::from_bytes(util::ByteView b) {
  if (b.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> a{};
  std::copy(b.begin(), b.end(), a.begin());
  SenderKey k(a);
  util::secure_wipe(a.data(), a.size());
  return k;
}

SenderKey SenderKey::generate() {
  SenderKey k;
  primitives::random_fill(k.bytes_);
  return k;
}

SenderKey& SenderKey::operator=(const SenderKey& o) {
  if (this != &o) bytes_ = o.bytes_;
  return *this;
}

SenderKey::~SenderKey() { util::secure_wipe(bytes_.data(), bytes_.size()); }

bool SenderKey::operator==(const SenderKey& o) const { return util::equal_constant_time(view(), o.view()); }

std::string SenderKeyError::message() const {
  using K = Kind;
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  switch (kind) {
    case K::EncryptionFailed: return "encryption failed: " + text;
    case K::AuthenticationFailed: return "authentication tag verification failed";
    case K::CiphertextTooShort: return "ciphertext too short: " + n(a) + " bytes, minimum " + n(b);
    case K::SigningFailed: return "signing failed: " + text;
    case K::VerificationFailed: return "verification failed: " + text;
    case K::SerializationFailed: return "serialization failed: " + text;
    case K::HpkeEncryptionFailed: return "HPKE encryption failed: " + text;
    case K::HpkeDecryptionFailed: return "HPKE decryption failed: " + text;
    case K::KeyCustodyFailed: return "key custody error: " + text;
    case K::ReplayedRequest: return "replayed request: duplicate nonce detected";
    case K::StaleBlockNotification: return "stale block notification: timestamp outside freshness window";
    case K::StaleKeyRequest: return "stale sender key request: timestamp outside freshness window";
    case K::UnsupportedBroadcastVersion: {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(a & 0xffff));
      return std::string("unsupported broadcast envelope version: ") + buf;
    }
    case K::EpochOverflow: return "epoch counter overflow: already at u64::MAX";
    case K::EpochNotMonotonic:
      return "sender key epoch not monotonic for " + text + ": current=" + n(a) + ", received=" + n(b);
    case K::EpochMismatch: return "epoch mismatch: key epoch " + n(a) + ", envelope epoch " + n(b);
    case K::NotContextMember: return "requester is not a context member: " + text;
    case K::CategoryAViolation: return "Category A violation: " + text;
    case K::MessageTooLarge: return "message too large: " + n(a) + " bytes (max " + n(b) + ")";
  }
  return {};
}

tl::expected<void, SenderKeyError> SenderKeyStore::set_checked(std::string_view context, std::string_view sender,
                                                               SenderKey key, std::uint64_t epoch) {
  auto mark = this->epoch(context, sender);
  if (epoch <= mark)
    return tl::unexpected(SenderKeyError{SenderKeyError::Kind::EpochNotMonotonic, std::string(sender), mark, epoch});
  keys_[std::string(context)][std::string(sender)] = std::move(key);
  epochs_[std::string(context)][std::string(sender)] = epoch;
  return {};
}

void SenderKeyStore::set_unchecked(std::string_view context, std::string_view sender, SenderKey key) {
  keys_[std::string(context)][std::string(sender)] = std::move(key);
}

std::uint64_t SenderKeyStore::epoch(std::string_view context, std::string_view sender) const {
  auto c = epochs_.find(std::string(context));
  if (c == epochs_.end()) return 0;
  auto s = c->second.find(std::string(sender));
  return s == c->second.end() ? 0 : s->second;
}

std::vector<std::pair<std::string, std::uint64_t>> SenderKeyStore::epochs_for_context(std::string_view context) const {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  auto c = epochs_.find(std::string(context));
  if (c != epochs_.end()) out.assign(c->second.begin(), c->second.end());
  return out;
}

const SenderKey* SenderKeyStore::get(std::string_view context, std::string_view sender) const {
  auto c = keys_.find(std::string(context));
  if (c == keys_.end()) return nullptr;
  auto s = c->second.find(std::string(sender));
  return s == c->second.end() ? nullptr : &s->second;
}

std::unordered_map<std::string, SenderKey> SenderKeyStore::get_all(std::string_view context) const {
  auto c = keys_.find(std::string(context));
  if (c == keys_.end()) return {};
  return c->second;
}

std::optional<SenderKey> SenderKeyStore::remove(std::string_view context, std::string_view sender) {
  auto c = keys_.find(std::string(context));
  if (c == keys_.end()) return std::nullopt;
  auto s = c->second.find(std::string(sender));
  if (s == c->second.end()) return std::nullopt;
  SenderKey out = std::move(s->second);
  c->second.erase(s);
  if (c->second.empty()) keys_.erase(c);
  return out;
}

void SenderKeyStore::restore_epoch_high_water(std::string_view context, std::string_view sender,
                                              std::uint64_t epoch) {
  epochs_[std::string(context)][std::string(sender)] = epoch;
}

tl::expected<void, std::vector<EpochRefusal>> SenderKeyStore::merge_incoming_epochs(
    std::string_view context, std::vector<std::pair<std::string, std::uint64_t>> incoming, std::uint64_t max_advance,
    bool tolerate_lower) {
  std::vector<EpochRefusal> refused;
  for (const auto& [sender, e] : incoming) {
    auto c = epoch(context, sender);
    auto limit = c > std::numeric_limits<std::uint64_t>::max() - max_advance ? std::numeric_limits<std::uint64_t>::max()
                                                                            : c + max_advance;
    if ((!tolerate_lower && e < c) || e > limit) refused.emplace_back(sender, c, e);
  }
  if (!refused.empty()) return tl::unexpected(std::move(refused));
  auto& marks = epochs_[std::string(context)];
  for (auto& [sender, e] : incoming) {
    auto& m = marks[sender];  // created at 0 when absent
    m = std::max(m, e);
  }
  return {};
}

}  // namespace qor::protocol::crypto::sender_keys

record::Status record::Codec<qor::protocol::crypto::sender_keys::SenderKey>::read(msgpack::Reader& r, T& out) {
  std::array<std::uint8_t, 32> bytes{};
  auto s = qor::protocol::field_codecs::read_exact_byte_array(r, bytes.data(), bytes.size());
  if (s) out = T(bytes);
  util::secure_wipe(bytes.data(), bytes.size());
  return s;
}

record::Status record::Codec<qor::protocol::crypto::sender_keys::SenderKey>::read_json(jsonio::Reader& r, T& out) {
  std::array<std::uint8_t, 32> bytes{};
  auto s = Codec<std::array<std::uint8_t, 32>>::read_json(r, bytes);
  if (s) out = T(bytes);
  util::secure_wipe(bytes.data(), bytes.size());
  return s;
}
