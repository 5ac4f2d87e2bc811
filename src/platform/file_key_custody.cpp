#include "platform/file_key_custody.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fs_util.h"
#include "platform/in_memory_custody.h"
#include "platform/kdf.h"
#include "platform/pseudonym.h"
#include "primitives/primitives.h"

namespace qor::platform {

namespace fs = std::filesystem;
using util::Bytes;
using util::ByteView;
using util::SecretBytes;

namespace {

constexpr std::uint8_t VERSION_1 = 1;  // no verifier, no associated data
constexpr std::uint8_t VERSION_2 = 2;  // verifier, entries bound to type and position
constexpr std::size_t HEADER_V1_LEN = 21;
constexpr std::size_t HEADER_V2_LEN = 49;
constexpr std::size_t ENTRY_LEN = 61;
constexpr std::size_t SALT_OFFSET = 1;
constexpr std::size_t SALT_LEN = 16;
constexpr std::size_t COUNT_OFFSET = 17;
constexpr std::size_t VERIFIER_OFFSET = 21;
constexpr std::size_t NONCE_LEN = 12;
constexpr std::size_t TAG_LEN = 16;
constexpr std::size_t SECRET_LEN = 32;
constexpr std::uint8_t TYPE_DESTROYED = 0;
constexpr std::uint8_t TYPE_ED25519 = 1;
constexpr std::uint8_t TYPE_X25519 = 2;
constexpr std::string_view VERIFIER_LABEL = "qor key file v2 passphrase verifier";
constexpr std::string_view ENTRY_LABEL = "qor key file v2 entry";

static_assert(HEADER_V2_LEN == VERIFIER_OFFSET + NONCE_LEN + TAG_LEN);
static_assert(ENTRY_LEN == 1 + NONCE_LEN + SECRET_LEN + TAG_LEN);

std::string hex_byte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", b);
  return buf;
}

std::uint32_t read_u32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void write_u32le(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint8_t type_byte(KeyType t) { return t == KeyType::Ed25519 ? TYPE_ED25519 : TYPE_X25519; }

Bytes with_salt(std::string_view label, ByteView salt) {
  Bytes aad(label.begin(), label.end());
  aad.insert(aad.end(), salt.begin(), salt.end());
  return aad;
}

// Version 2: the label, the salt, the entry's position (u32) and its type byte.
Bytes entry_aad(ByteView salt, std::size_t index, std::uint8_t type) {
  Bytes aad = with_salt(ENTRY_LABEL, salt);
  std::uint8_t pos[4];
  write_u32le(pos, static_cast<std::uint32_t>(index));
  aad.insert(aad.end(), pos, pos + 4);
  aad.push_back(type);
  return aad;
}

// The verifier of a version 2 header: nonce | AES-GCM tag of the empty string.
Result<Bytes> make_verifier(ByteView file_key, ByteView salt) {
  Bytes nonce = primitives::random_bytes(NONCE_LEN);
  auto tag = primitives::aes_gcm_seal(file_key, nonce, with_salt(VERIFIER_LABEL, salt), {});
  if (!tag) return custody_error("encryption failed: " + tag.error());
  if (tag->size() != TAG_LEN) return custody_error("encryption failed: unexpected tag length");
  nonce.insert(nonce.end(), tag->begin(), tag->end());
  return nonce;
}

Result<Bytes> make_v2_header(ByteView file_key, ByteView salt, std::uint32_t count) {
  auto verifier = make_verifier(file_key, salt);
  if (!verifier) return tl::unexpected(verifier.error());
  Bytes header(HEADER_V2_LEN, 0);
  header[0] = VERSION_2;
  std::copy(salt.begin(), salt.end(), header.begin() + SALT_OFFSET);
  write_u32le(header.data() + COUNT_OFFSET, count);
  std::copy(verifier->begin(), verifier->end(), header.begin() + VERIFIER_OFFSET);
  return header;
}

Result<void> atomic_write(const fs::path& path, ByteView bytes) {
  if (!path.has_filename()) return custody_error("key path " + path.string() + " has no parent directory");
  fs::path dir = path.parent_path();
  std::string name = path.filename().string();
  fs::path tmp = dir / (name + "." + fsutil::random_hex128() + ".tmp");
  if (auto w = fsutil::write_new_file(tmp, bytes, 0600); !w) {
    switch (w.error().step) {
      case fsutil::WriteFailure::Step::Create:
        return custody_error("failed to create temp key file at " + tmp.string() + ": " + w.error().cause);
      case fsutil::WriteFailure::Step::Write:
        return custody_error("failed to write temp key file: " + w.error().cause);
      case fsutil::WriteFailure::Step::Sync:
        return custody_error("failed to sync temp key file: " + w.error().cause);
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return custody_error("failed to rename temp key file: " + fsutil::errno_text(err));
  }
  fsutil::sync_dir(dir);
  return {};
}

Result<fsutil::LockFile> lock_writers(const fs::path& path) {
  fs::path lock_path = path;
  lock_path += ".lock";
  auto l = fsutil::lock_file(lock_path, 0600, /*wait=*/true);
  if (!l) return custody_error("failed to lock key file at " + lock_path.string() + ": " + l.error().cause);
  return std::move(*l);
}

}  // namespace

struct FileKeyCustody::Parsed {
  Bytes bytes;
  std::uint8_t version = VERSION_2;
  std::size_t header_len = HEADER_V2_LEN;
  std::uint32_t count = 0;
  ByteView salt() const { return ByteView(bytes).subspan(SALT_OFFSET, SALT_LEN); }
  std::uint8_t type(std::size_t i) const { return bytes[header_len + ENTRY_LEN * i]; }
  const std::uint8_t* entry(std::size_t i) const { return bytes.data() + header_len + ENTRY_LEN * i; }
};

namespace {

Result<FileKeyCustody::Parsed*> parse_into(FileKeyCustody::Parsed& f, Bytes bytes) {
  if (bytes.size() < HEADER_V1_LEN) return custody_error("key file too short for header");
  const std::uint8_t version = bytes[0];
  if (version != VERSION_1 && version != VERSION_2)
    return custody_error("unsupported key file version: " + hex_byte(version));
  const std::size_t header_len = version == VERSION_1 ? HEADER_V1_LEN : HEADER_V2_LEN;
  if (bytes.size() < header_len) return custody_error("key file too short for header");
  std::uint32_t n = read_u32le(bytes.data() + COUNT_OFFSET);
  std::uint64_t need = header_len + static_cast<std::uint64_t>(ENTRY_LEN) * n;
  if (bytes.size() < need)
    return custody_error("key file truncated: expected " + std::to_string(need) + " bytes, got " +
                         std::to_string(bytes.size()));
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t t = bytes[header_len + ENTRY_LEN * i];
    if (t != TYPE_ED25519 && t != TYPE_X25519 && t != TYPE_DESTROYED)
      return custody_error("unknown key type byte: " + hex_byte(t));
  }
  bytes.resize(static_cast<std::size_t>(need));  // trailing bytes are not ours
  f.bytes = std::move(bytes);
  f.version = version;
  f.header_len = header_len;
  f.count = n;
  return &f;
}

// A version 2 header's verifier opens under the key; version 1 has none.
bool verifier_holds(const FileKeyCustody::Parsed& f, ByteView file_key) {
  if (f.version != VERSION_2) return true;
  ByteView v = ByteView(f.bytes).subspan(VERIFIER_OFFSET, NONCE_LEN + TAG_LEN);
  return primitives::aes_gcm_open(file_key, v.first(NONCE_LEN), with_salt(VERIFIER_LABEL, f.salt()),
                                  v.subspan(NONCE_LEN))
      .has_value();
}

Result<Bytes> read_key_file(const fs::path& path) {
  auto bytes = fsutil::read_file(path);
  if (!bytes) return custody_error("failed to read key file: " + fsutil::errno_text(bytes.error()));
  return std::move(*bytes);
}

}  // namespace

Result<std::shared_ptr<FileKeyCustody>> FileKeyCustody::open(const fs::path& path, ByteView passphrase) {
  if (passphrase.empty()) return custody_error("invalid passphrase: must not be empty");
  std::array<std::uint8_t, 16> salt{};
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT)
    // Anything but "does not exist" must not lead to a fresh, empty key file.
    return custody_error("failed to inspect key file at " + path.string() + ": " + fsutil::errno_text(errno));
  if (!exists) {
    auto lock = lock_writers(path);
    if (!lock) return tl::unexpected(lock.error());
    exists = ::stat(path.c_str(), &st) == 0;  // another process may have created it meanwhile
    if (!exists && errno != ENOENT)
      return custody_error("failed to inspect key file at " + path.string() + ": " + fsutil::errno_text(errno));
    if (!exists) {
      primitives::random_fill(salt);
      auto key = derive_argon2id_key(passphrase, salt);
      if (!key) return tl::unexpected(key.error());
      auto header = make_v2_header(key->view(), salt, 0);
      if (!header) return tl::unexpected(header.error());
      if (auto w = atomic_write(path, *header); !w) return tl::unexpected(w.error());
      return std::shared_ptr<FileKeyCustody>(new FileKeyCustody(path, std::move(*key), salt));
    }
  }
  auto bytes = read_key_file(path);
  if (!bytes) return tl::unexpected(bytes.error());
  Parsed f;
  if (auto p = parse_into(f, std::move(*bytes)); !p) return tl::unexpected(p.error());
  std::copy(f.bytes.begin() + SALT_OFFSET, f.bytes.begin() + SALT_OFFSET + SALT_LEN, salt.begin());
  auto key = derive_argon2id_key(passphrase, salt);
  if (!key) return tl::unexpected(key.error());
  if (!verifier_holds(f, key->view())) return custody_error("decryption failed (wrong passphrase?)");
  return std::shared_ptr<FileKeyCustody>(new FileKeyCustody(path, std::move(*key), salt));
}

Result<FileKeyCustody::Parsed> FileKeyCustody::read_current() const {
  auto bytes = read_key_file(path_);
  if (!bytes) return tl::unexpected(bytes.error());
  Parsed f;
  if (auto p = parse_into(f, std::move(*bytes)); !p) return tl::unexpected(p.error());
  if (!std::equal(salt_.begin(), salt_.end(), f.bytes.begin() + SALT_OFFSET))
    return custody_error("key file at " + path_.string() + " was replaced since it was opened (salt changed)");
  return f;
}

Result<SecretBytes> FileKeyCustody::decrypt_entry(const Parsed& f, std::size_t i) const {
  if (i >= f.count)
    return custody_error("key file truncated: expected " + std::to_string(f.header_len + ENTRY_LEN * (i + 1)) +
                         " bytes, got " + std::to_string(f.bytes.size()));
  const std::uint8_t* e = f.entry(i);
  const Bytes aad = f.version == VERSION_1 ? Bytes{} : entry_aad(f.salt(), i, e[0]);
  auto pt = primitives::aes_gcm_open(file_key_.view(), ByteView(e + 1, NONCE_LEN), aad,
                                     ByteView(e + 1 + NONCE_LEN, SECRET_LEN + TAG_LEN));
  if (!pt) return custody_error("decryption failed (wrong passphrase?)");
  SecretBytes secret = SecretBytes::take(*pt);
  if (secret.size() != SECRET_LEN)
    return custody_error("decrypted key has wrong length: expected 32, got " + std::to_string(secret.size()));
  return secret;
}

Result<void> FileKeyCustody::prove_passphrase(const Parsed& f) const {
  if (f.version == VERSION_2) {
    if (!verifier_holds(f, file_key_.view())) return custody_error("decryption failed (wrong passphrase?)");
    return {};
  }
  // Version 1: any live entry will do; a file without one holds no key to
  // mix with, and its first write gives it a verifier.
  for (std::size_t i = 0; i < f.count; ++i) {
    if (f.type(i) == TYPE_DESTROYED) continue;
    auto s = decrypt_entry(f, i);
    if (!s) return tl::unexpected(s.error());
    return {};
  }
  return {};
}

// The file's bytes in version 2, for a rewrite. A version 1 file gets a
// verifier and every live entry re-encrypted in place (same position, so
// handles keep their keys); an entry that does not open is carried over as it
// is and stays unreadable, as it was. Call only after prove_passphrase.
Result<Bytes> FileKeyCustody::current_form(const Parsed& f) const {
  if (f.version == VERSION_2) return f.bytes;
  auto out = make_v2_header(file_key_.view(), f.salt(), f.count);
  if (!out) return tl::unexpected(out.error());
  out->reserve(HEADER_V2_LEN + ENTRY_LEN * f.count);
  for (std::size_t i = 0; i < f.count; ++i) {
    const std::uint8_t* e = f.entry(i);
    if (e[0] == TYPE_DESTROYED) {
      out->insert(out->end(), ENTRY_LEN, std::uint8_t{0});
      continue;
    }
    auto secret = decrypt_entry(f, i);
    if (!secret) {
      out->insert(out->end(), e, e + ENTRY_LEN);
      continue;
    }
    Bytes nonce = primitives::random_bytes(NONCE_LEN);
    auto ct = primitives::aes_gcm_seal(file_key_.view(), nonce, entry_aad(f.salt(), i, e[0]), secret->view());
    if (!ct) return custody_error("encryption failed: " + ct.error());
    out->push_back(e[0]);
    out->insert(out->end(), nonce.begin(), nonce.end());
    out->insert(out->end(), ct->begin(), ct->end());
  }
  return out;
}

Result<std::size_t> FileKeyCustody::append_locked(const Parsed& f, KeyType type, const SecretBytes& secret) {
  if (f.count == UINT32_MAX) return custody_error("key file is full");
  auto out = current_form(f);
  if (!out) return tl::unexpected(out.error());
  Bytes nonce = primitives::random_bytes(NONCE_LEN);
  const std::uint8_t t = type_byte(type);
  auto ct = primitives::aes_gcm_seal(file_key_.view(), nonce, entry_aad(f.salt(), f.count, t), secret.view());
  if (!ct) return custody_error("encryption failed: " + ct.error());
  out->push_back(t);
  out->insert(out->end(), nonce.begin(), nonce.end());
  out->insert(out->end(), ct->begin(), ct->end());
  write_u32le(out->data() + COUNT_OFFSET, f.count + 1);
  if (auto w = atomic_write(path_, *out); !w) return tl::unexpected(w.error());
  return static_cast<std::size_t>(f.count);
}

Result<KeyHandle> FileKeyCustody::generate_keypair(KeyType type) {
  SecretBytes secret = primitives::random_secret(32);
  std::lock_guard g(file_mu_);
  auto lock = lock_writers(path_);
  if (!lock) return tl::unexpected(lock.error());
  auto f = read_current();
  if (!f) return tl::unexpected(f.error());
  if (auto p = prove_passphrase(*f); !p) return tl::unexpected(p.error());
  auto index = append_locked(*f, type, secret);
  if (!index) return tl::unexpected(index.error());
  return KeyHandle{*index + 1};
}

Result<SecretBytes> FileKeyCustody::decrypt_ed25519_key(KeyHandle handle) {
  std::lock_guard g(file_mu_);
  auto f = read_current();
  if (!f) return tl::unexpected(f.error());
  if (handle.value == 0 || handle.value > f->count || f->type(handle.value - 1) == TYPE_DESTROYED)
    return tl::unexpected(PlatformError::key_not_found());
  if (f->type(handle.value - 1) == TYPE_X25519)
    return tl::unexpected(PlatformError::wrong_key_type(KeyType::Ed25519, KeyType::X25519));
  return decrypt_entry(*f, handle.value - 1);
}

Result<SecretBytes> FileKeyCustody::pseudonym_seed(KeyHandle handle) {
  std::lock_guard g(pseudonym_mu_);
  auto it = pseudonym_keys_.find(handle.value);
  if (it == pseudonym_keys_.end()) return tl::unexpected(PlatformError::key_not_found());
  return it->second;
}

Result<PublicKey> FileKeyCustody::public_key(KeyHandle handle) {
  if (auto p = pseudonym_seed(handle)) return custody_detail::public_key_of(KeyType::Ed25519, p->view());
  std::lock_guard g(file_mu_);
  auto f = read_current();
  if (!f) return tl::unexpected(f.error());
  if (handle.value == 0 || handle.value > f->count || f->type(handle.value - 1) == TYPE_DESTROYED)
    return tl::unexpected(PlatformError::key_not_found());
  auto secret = decrypt_entry(*f, handle.value - 1);
  if (!secret) return tl::unexpected(secret.error());
  KeyType t = f->type(handle.value - 1) == TYPE_ED25519 ? KeyType::Ed25519 : KeyType::X25519;
  return custody_detail::public_key_of(t, secret->view());
}

Result<Signature> FileKeyCustody::sign(KeyHandle handle, ByteView message) {
  auto seed = pseudonym_seed(handle);
  if (!seed) seed = decrypt_ed25519_key(handle);
  if (!seed) return tl::unexpected(seed.error());
  return custody_detail::sign_with_seed(seed->view(), message);
}

Result<void> FileKeyCustody::destroy_key(KeyHandle handle) {
  {
    std::lock_guard g(pseudonym_mu_);
    if (pseudonym_keys_.erase(handle.value) != 0) return {};
  }
  std::lock_guard g(file_mu_);
  auto lock = lock_writers(path_);
  if (!lock) return tl::unexpected(lock.error());
  auto f = read_current();
  if (!f) return tl::unexpected(f.error());
  if (handle.value == 0 || handle.value > f->count || f->type(handle.value - 1) == TYPE_DESTROYED)
    return tl::unexpected(PlatformError::key_not_found());
  std::size_t k = handle.value - 1;
  // Only a holder of the passphrase may destroy a key.
  if (auto p = prove_passphrase(*f); !p) return tl::unexpected(p.error());
  if (auto s = decrypt_entry(*f, k); !s) return tl::unexpected(s.error());
  auto out = current_form(*f);
  if (!out) return tl::unexpected(out.error());
  std::fill_n(out->begin() + static_cast<std::ptrdiff_t>(HEADER_V2_LEN + ENTRY_LEN * k), ENTRY_LEN, std::uint8_t{0});
  if (auto w = atomic_write(path_, *out); !w) return tl::unexpected(w.error());
  return {};
}

Result<PseudonymKeypair> FileKeyCustody::derive_pseudonym(KeyHandle handle, ByteView context_id) {
  Bytes ctx(context_id.begin(), context_id.end());
  auto seed = decrypt_ed25519_key(handle);
  if (!seed) return tl::unexpected(seed.error());
  auto p = derive_pseudonym_keypair(*seed, ctx);
  KeyHandle h{next_pseudonym_.fetch_add(1)};
  std::lock_guard g(pseudonym_mu_);
  pseudonym_keys_.insert_or_assign(h.value, std::move(p.seed));
  return PseudonymKeypair{p.public_key, h};
}

Result<SharedSecret> FileKeyCustody::ed25519_to_x25519_agree(KeyHandle handle, const PublicKey& peer) {
  auto seed = decrypt_ed25519_key(handle);
  if (!seed) return tl::unexpected(seed.error());
  return x25519_agree_from_ed25519(*seed, peer);
}

Result<SecretBytes> FileKeyCustody::generate_ephemeral_ed25519_seed() { return primitives::random_secret(32); }

Result<SecretBytes> FileKeyCustody::export_ed25519_signing_key(KeyHandle handle) { return decrypt_ed25519_key(handle); }

Result<KeyHandle> FileKeyCustody::import_ed25519_signing_key(const SecretBytes& seed) {
  if (seed.size() != SEED_LEN)
    return custody_error("invalid Ed25519 seed: expected 32 bytes, got " + std::to_string(seed.size()));
  PublicKey pk = custody_detail::public_key_of(KeyType::Ed25519, seed.view());
  std::lock_guard g(file_mu_);
  auto lock = lock_writers(path_);
  if (!lock) return tl::unexpected(lock.error());
  auto f = read_current();
  if (!f) return tl::unexpected(f.error());
  for (std::size_t i = 0; i < f->count; ++i) {
    if (f->type(i) != TYPE_ED25519) continue;
    auto s = decrypt_entry(*f, i);
    if (!s)
      return custody_error("import dedup scan: failed to decrypt entry " + std::to_string(i) + " (handle " +
                           std::to_string(i + 1) + ") — file may be corrupted: " + s.error().to_string());
    if (custody_detail::public_key_of(KeyType::Ed25519, s->view()) == pk) return KeyHandle{i + 1};
  }
  if (auto p = prove_passphrase(*f); !p) return tl::unexpected(p.error());
  auto index = append_locked(*f, KeyType::Ed25519, seed);
  if (!index) return tl::unexpected(index.error());
  return KeyHandle{*index + 1};
}

}  // namespace qor::platform
