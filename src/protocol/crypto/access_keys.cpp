#include "protocol/crypto/access_keys.h"

#include <algorithm>

#include "bytes/secret_bytes.h"
#include "primitives/primitives.h"
#include "bytes/cursor.h"

namespace qor::protocol::crypto::access_keys {

using K = AccessKeyError::Kind;

std::string AccessKeyError::message() const {
  switch (kind) {
    case K::HpkeEncryptionFailed: return "HPKE encryption failed: " + text;
    case K::HpkeDecryptionFailed: return "HPKE decryption failed: " + text;
    case K::VerificationFailed: return "verification failed: " + text;
    case K::SigningFailed: return "signing failed: " + text;
    case K::SerializationFailed: return "serialization failed: " + text;
    case K::KeyCustodyFailed: return "key custody error: " + text;
    case K::EpochOverflow: return "epoch counter overflow: already at u64::MAX";
    case K::StaleAccessKeyRequest: return "stale access key request: timestamp outside freshness window";
    case K::ReplayedAccessKeyRequest: return "replayed access key request: nonce already seen";
    case K::ContentEncryptionFailed: return "content encryption failed: " + text;
    case K::IntegrityCheckFailed: return "integrity check failed: AEAD tag verification failure";
    case K::KeyUnwrapFailed: return "key unwrap failed: AES-256-KW integrity check failure";
    case K::NotARecipient: return "not a recipient: member_id not found in wrapped_ceks";
    case K::InvalidWrappedKeyLength:
      return "invalid wrapped key length: expected 40 bytes, got " + std::to_string(size);
  }
  return {};
}

namespace {
void wipe_string(std::string& s) {
  util::secure_wipe(s.data(), s.size());
  s.clear();
}
}  // namespace

AccessKey& AccessKey::operator=(const AccessKey& o) {
  if (this != &o) {
    wipe();
    key = o.key;
    context_id = o.context_id;
    member_did = o.member_did;
    epoch = o.epoch;
  }
  return *this;
}

void AccessKey::wipe() {
  util::secure_wipe(key.data(), key.size());
  wipe_string(context_id);
  wipe_string(member_did);
  epoch = 0;
}

bool AccessKey::operator==(const AccessKey& o) const {
  return util::equal_constant_time(key, o.key) && context_id == o.context_id && member_did == o.member_did &&
         epoch == o.epoch;
}

AccessKey generate_access_key(std::string_view context_id, std::string_view member_did) {
  AccessKey k;
  primitives::random_fill(k.key);
  k.context_id = std::string(context_id);
  k.member_did = std::string(member_did);
  return k;
}

const AccessKey* AccessKeyStore::get(std::string_view context_id, std::string_view member_did) const {
  auto c = keys_.find(std::string(context_id));
  if (c == keys_.end()) return nullptr;
  auto m = c->second.find(std::string(member_did));
  return m == c->second.end() ? nullptr : &m->second;
}

void AccessKeyStore::set(std::string_view context_id, std::string_view member_did, AccessKey key) {
  keys_[std::string(context_id)][std::string(member_did)] = std::move(key);
}

std::optional<AccessKey> AccessKeyStore::remove(std::string_view context_id, std::string_view member_did) {
  auto c = keys_.find(std::string(context_id));
  if (c == keys_.end()) return std::nullopt;
  auto m = c->second.find(std::string(member_did));
  if (m == c->second.end()) return std::nullopt;
  AccessKey out = std::move(m->second);
  c->second.erase(m);
  if (c->second.empty()) keys_.erase(c);
  return out;
}

std::unordered_map<std::string, AccessKey> AccessKeyStore::get_all(std::string_view context_id) const {
  auto c = keys_.find(std::string(context_id));
  return c == keys_.end() ? std::unordered_map<std::string, AccessKey>{} : c->second;
}

ContentEncryptionKey ContentEncryptionKey::generate() {
  ContentEncryptionKey k;
  primitives::random_fill(k.bytes_);
  return k;
}

std::optional<ContentEncryptionKey> ContentEncryptionKey::from_bytes(util::ByteView b) {
  if (b.size() != 32) return std::nullopt;
  ContentEncryptionKey k;
  std::copy(b.begin(), b.end(), k.bytes_.begin());
  return k;
}

void ContentEncryptionKey::wipe() { util::secure_wipe(bytes_.data(), bytes_.size()); }

record::Status KeyArrayCodec::read(msgpack::Reader& r, T& out) {
  return field_codecs::read_exact_byte_array(r, out.data(), out.size());
}

record::Status read_exact_bytes(msgpack::Reader& r, std::uint8_t* out, std::size_t n) {
  util::Bytes b;
  auto s = field_codecs::read_flexible_bytes(r, b, field_codecs::Accept::Bin | field_codecs::Accept::Array,
                                             std::to_string(n) + " bytes");
  if (!s) return s;
  if (b.size() != n)
    return record::fail(
        record::custom("expected " + std::to_string(n) + " bytes, got " + std::to_string(b.size())));
  std::copy(b.begin(), b.end(), out);
  return {};
}

MemberId member_id_of(std::string_view member_did) {
  auto h = primitives::sha256(util::as_bytes(member_did));
  MemberId id{};
  std::copy_n(h.begin(), id.size(), id.begin());
  return id;
}

std::array<std::uint8_t, 40> wrap_cek(const ContentEncryptionKey& cek, const AccessKey& key) {
  std::array<std::uint8_t, 40> out{};
  auto w = primitives::aes_key_wrap(key.key, cek.view());  // fixed sizes: cannot fail
  if (w && w->size() == out.size()) std::copy(w->begin(), w->end(), out.begin());
  return out;
}

tl::expected<ContentEncryptionKey, AccessKeyError> unwrap_cek(util::ByteView wrapped, const AccessKey& key) {
  if (wrapped.size() != 40) return tl::unexpected(AccessKeyError{K::InvalidWrappedKeyLength, {}, wrapped.size()});
  // OpenSSL checks the whole integrity register before releasing the key.
  auto k = primitives::aes_key_unwrap(key.key, wrapped);
  if (!k) return tl::unexpected(AccessKeyError{K::KeyUnwrapFailed, {}, 0});
  return *ContentEncryptionKey::from_bytes(k->view());
}

util::Bytes build_aad(std::string_view context_id, std::string_view author_did, std::uint64_t first,
                      std::uint64_t second) {
  util::ByteWriter w(24 + context_id.size() + author_did.size());
  w.u32_prefixed(context_id).u32_prefixed(author_did).u64(first).u64(second);
  return std::move(w).take();
}

tl::expected<WrappedContent, AccessKeyError> wrap_content(util::ByteView plaintext,
                                                          const std::vector<Recipient>& recipients,
                                                          std::string_view context_id, std::string_view author_did,
                                                          std::uint64_t first, std::uint64_t second) {
  auto cek = ContentEncryptionKey::generate();
  WrappedContent out;
  primitives::random_fill(out.nonce);
  auto ct = primitives::aes_gcm_seal(cek.view(), out.nonce, build_aad(context_id, author_did, first, second),
                                     plaintext);
  if (!ct) return tl::unexpected(AccessKeyError{K::ContentEncryptionFailed, ct.error(), 0});
  out.ciphertext = std::move(*ct);
  out.wrapped_ceks.reserve(recipients.size());
  for (const auto& [member, key] : recipients) out.wrapped_ceks.push_back({member_id_of(member), wrap_cek(cek, key)});
  std::stable_sort(out.wrapped_ceks.begin(), out.wrapped_ceks.end(),
                   [](const WrappedCek& a, const WrappedCek& b) { return a.member_id < b.member_id; });
  return out;
}

tl::expected<util::Bytes, AccessKeyError> unwrap_content(const WrappedContent& content, std::string_view member_did,
                                                         const AccessKey& key, std::string_view context_id,
                                                         std::string_view author_did, std::uint64_t first,
                                                         std::uint64_t second) {
  auto id = member_id_of(member_did);
  auto it = std::find_if(content.wrapped_ceks.begin(), content.wrapped_ceks.end(),
                         [&](const WrappedCek& w) { return w.member_id == id; });
  if (it == content.wrapped_ceks.end()) return tl::unexpected(AccessKeyError{K::NotARecipient, {}, 0});
  auto cek = unwrap_cek(it->wrapped_key, key);
  if (!cek) return tl::unexpected(cek.error());
  auto pt = primitives::aes_gcm_open(cek->view(), content.nonce, build_aad(context_id, author_did, first, second),
                                     content.ciphertext);
  if (!pt) return tl::unexpected(AccessKeyError{K::IntegrityCheckFailed, {}, 0});
  return std::move(*pt);
}

}  // namespace qor::protocol::crypto::access_keys
