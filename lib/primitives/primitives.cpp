#include "primitives/primitives.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <initializer_list>
#include <memory>

namespace primitives {
namespace {

struct SodiumInit {
  SodiumInit() {
    if (sodium_init() < 0) std::abort();  // no usable random source: nothing is safe
  }
};
void ensure_sodium() { static SodiumInit once; }

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const EVP_CIPHER* gcm_cipher(std::size_t key_len) {
  switch (key_len) {
    case 16: return EVP_aes_128_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}

const EVP_CIPHER* wrap_cipher(std::size_t key_len) {
  switch (key_len) {
    case 16: return EVP_aes_128_wrap();
    case 24: return EVP_aes_192_wrap();
    case 32: return EVP_aes_256_wrap();
    default: return nullptr;
  }
}

int as_int(std::size_t n) { return static_cast<int>(n); }

// OpenSSL 3 looks an algorithm up by name on every implicit use (EVP_sha256(),
// HMAC(), EVP_aes_128_gcm()), which costs more than hashing a short input.
// Fetch each one once; the hot paths keep one context per thread.
const EVP_MD* fetched_sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

const EVP_CIPHER* fetched_gcm(std::size_t key_len) {
  static EVP_CIPHER* aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  static EVP_CIPHER* aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  switch (key_len) {
    case 16: return aes128 ? aes128 : gcm_cipher(key_len);
    case 32: return aes256 ? aes256 : gcm_cipher(key_len);
    default: return nullptr;
  }
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

EVP_MD_CTX* thread_sha256_ctx() {
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  return ctx.get();
}

EVP_MAC_CTX* new_hmac_sha256_ctx() {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) return nullptr;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac);  // the context holds its own reference
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  if (ctx && EVP_MAC_CTX_set_params(ctx, params) != 1) {
    EVP_MAC_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

const std::uint8_t EMPTY_KEY = 0;

// HMAC-SHA256 over the concatenation of `parts`, on this thread's context.
// The context is re-keyed with the empty key afterwards so no state derived
// from a secret key outlives the call.
bool hmac_sha256_parts(ByteView key, std::initializer_list<ByteView> parts, std::uint8_t* out) {
  thread_local std::unique_ptr<EVP_MAC_CTX, MacCtxFree> holder(new_hmac_sha256_ctx());
  EVP_MAC_CTX* ctx = holder.get();
  if (!ctx) return false;
  bool ok = EVP_MAC_init(ctx, key.empty() ? &EMPTY_KEY : key.data(), key.size(), nullptr) == 1;
  for (auto part : parts)
    if (ok && !part.empty()) ok = EVP_MAC_update(ctx, part.data(), part.size()) == 1;
  std::size_t len = 0;
  if (ok) ok = EVP_MAC_final(ctx, out, &len, SHA256_LEN) == 1 && len == SHA256_LEN;
  EVP_MAC_init(ctx, &EMPTY_KEY, 0, nullptr);
  return ok;
}

}  // namespace

void random_fill(std::span<std::uint8_t> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

Bytes random_bytes(std::size_t n) {
  Bytes b(n);
  random_fill(b);
  return b;
}

SecretBytes random_secret(std::size_t n) {
  SecretBytes s(n);
  random_fill(s.mutable_view());
  return s;
}

std::array<std::uint8_t, 32> sha256(ByteView data) {
  std::array<std::uint8_t, 32> out{};
  // OpenSSL uses the CPU's SHA extensions where present, several times faster than libsodium's.
  EVP_MD_CTX* ctx = thread_sha256_ctx();
  unsigned int len = 0;
  if (ctx && EVP_DigestInit_ex2(ctx, fetched_sha256(), nullptr) == 1 &&
      EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 && EVP_DigestFinal_ex(ctx, out.data(), &len) == 1 &&
      len == out.size())
    return out;
  ensure_sodium();
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

std::array<std::uint8_t, 64> sha512(ByteView data) {
  std::array<std::uint8_t, 64> out{};
  ensure_sodium();
  crypto_hash_sha512(out.data(), data.data(), data.size());
  return out;
}

Bytes sha256_bytes(ByteView data) {
  auto d = sha256(data);
  return Bytes(d.begin(), d.end());
}

Sha256::Sha256() : ctx_(new crypto_hash_sha256_state) {
  ensure_sodium();
  crypto_hash_sha256_init(static_cast<crypto_hash_sha256_state*>(ctx_));
}
Sha256::~Sha256() { delete static_cast<crypto_hash_sha256_state*>(ctx_); }
Sha256& Sha256::update(ByteView data) {
  crypto_hash_sha256_update(static_cast<crypto_hash_sha256_state*>(ctx_), data.data(), data.size());
  return *this;
}
std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  crypto_hash_sha256_final(static_cast<crypto_hash_sha256_state*>(ctx_), out.data());
  return out;
}

Bytes hmac_sha256(ByteView key, ByteView data) {
  Bytes out(32);
  if (!hmac_sha256_parts(key, {data}, out.data())) {
    unsigned int len = 32;
    HMAC(EVP_sha256(), key.empty() ? &EMPTY_KEY : key.data(), as_int(key.size()), data.data(), data.size(),
         out.data(), &len);
  }
  return out;
}

SecretBytes hkdf_extract(ByteView salt, ByteView ikm) {
  // RFC 5869: an absent salt is a string of HashLen zeros, which HMAC pads the same as empty.
  auto mac = hmac_sha256(salt, ikm);
  return SecretBytes::take(mac);
}

Result<SecretBytes> hkdf_expand(ByteView prk, ByteView info, std::size_t length) {
  if (length > 255 * 32) return tl::unexpected(std::string("hkdf: output length too large"));
  if (prk.size() < 32) return tl::unexpected(std::string("hkdf: pseudorandom key shorter than the hash"));
  SecretBytes out(length);
  std::array<std::uint8_t, 32> t{};
  std::size_t t_len = 0;  // T(0) is empty
  std::size_t done = 0;
  for (std::uint8_t i = 1; done < length; ++i) {
    if (!hmac_sha256_parts(prk, {ByteView(t.data(), t_len), info, ByteView(&i, 1)}, t.data())) {
      util::secure_wipe(t.data(), t.size());
      return tl::unexpected(std::string("hkdf: HMAC failed"));
    }
    t_len = t.size();
    std::size_t n = std::min<std::size_t>(32, length - done);
    std::copy_n(t.begin(), n, out.data() + done);
    done += n;
  }
  util::secure_wipe(t.data(), t.size());
  return out;
}

Result<SecretBytes> hkdf_sha256(ByteView salt, ByteView ikm, ByteView info, std::size_t length) {
  auto prk = hkdf_extract(salt, ikm);
  return hkdf_expand(prk.view(), info, length);
}

Result<Bytes> aes_gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  const EVP_CIPHER* cipher = fetched_gcm(key.size());
  if (!cipher) return tl::unexpected(std::string("aes-gcm: key must be 16 or 32 bytes"));
  if (nonce.size() != AES_GCM_NONCE_LEN) return tl::unexpected(std::string("aes-gcm: nonce must be 12 bytes"));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(plaintext.size() + AES_GCM_TAG_LEN);
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), as_int(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), as_int(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, AES_GCM_TAG_LEN,
                          out.data() + plaintext.size()) != 1)
    return tl::unexpected(std::string("aes-gcm: encryption failed"));
  return out;
}

Result<Bytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView ct) {
  const EVP_CIPHER* cipher = fetched_gcm(key.size());
  if (!cipher) return tl::unexpected(std::string("aes-gcm: key must be 16 or 32 bytes"));
  if (nonce.size() != AES_GCM_NONCE_LEN) return tl::unexpected(std::string("aes-gcm: nonce must be 12 bytes"));
  if (ct.size() < AES_GCM_TAG_LEN) return tl::unexpected(std::string("aes-gcm: ciphertext too short"));
  std::size_t n = ct.size() - AES_GCM_TAG_LEN;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(n);
  Bytes tag(ct.begin() + n, ct.end());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), as_int(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, ct.data(), as_int(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, AES_GCM_TAG_LEN, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) {
    util::secure_wipe(out.data(), out.size());
    return tl::unexpected(std::string("aes-gcm: authentication failed"));
  }
  return out;
}

Result<Bytes> aes_key_wrap(ByteView kek, ByteView key) {
  const EVP_CIPHER* cipher = wrap_cipher(kek.size());
  if (!cipher) return tl::unexpected(std::string("aes key wrap: key encryption key must be 16, 24 or 32 bytes"));
  if (key.size() < 16 || key.size() % 8 != 0)
    return tl::unexpected(std::string("aes key wrap: key must be a multiple of 8 bytes, at least 16"));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(key.size() + 8);
  int len = 0, fin = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, kek.data(), nullptr) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, key.data(), as_int(key.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1)
    return tl::unexpected(std::string("aes key wrap: failed"));
  out.resize(static_cast<std::size_t>(len + fin));
  return out;
}

Result<SecretBytes> aes_key_unwrap(ByteView kek, ByteView wrapped) {
  const EVP_CIPHER* cipher = wrap_cipher(kek.size());
  if (!cipher) return tl::unexpected(std::string("aes key wrap: key encryption key must be 16, 24 or 32 bytes"));
  if (wrapped.size() < 24 || wrapped.size() % 8 != 0)
    return tl::unexpected(std::string("aes key wrap: wrapped key must be a multiple of 8 bytes, at least 24"));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  SecretBytes out(wrapped.size());
  int len = 0, fin = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, kek.data(), nullptr) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, wrapped.data(), as_int(wrapped.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1)
    return tl::unexpected(std::string("aes key wrap: integrity check failed"));
  out.resize(static_cast<std::size_t>(len + fin));
  return out;
}

X25519KeyPair x25519_generate() {
  ensure_sodium();
  X25519KeyPair kp{random_secret(X25519_LEN), Bytes(X25519_LEN)};
  crypto_scalarmult_base(kp.public_key.data(), kp.secret.data());
  return kp;
}

Result<Bytes> x25519_public_from_secret(ByteView secret) {
  if (secret.size() != X25519_LEN) return tl::unexpected(std::string("x25519: secret key must be 32 bytes"));
  ensure_sodium();
  Bytes pub(X25519_LEN);
  crypto_scalarmult_base(pub.data(), secret.data());
  return pub;
}

Result<SecretBytes> x25519(ByteView secret, ByteView peer_public) {
  if (secret.size() != X25519_LEN || peer_public.size() != X25519_LEN)
    return tl::unexpected(std::string("x25519: keys must be 32 bytes"));
  ensure_sodium();
  SecretBytes shared(X25519_LEN);
  // libsodium fails exactly when the result is all zeros (a small-order peer key).
  if (crypto_scalarmult(shared.data(), secret.data(), peer_public.data()) != 0)
    return tl::unexpected(std::string("x25519: shared secret is all zeros"));
  return shared;
}

Ed25519KeyPair ed25519_generate() {
  auto seed = random_secret(ED25519_SEED_LEN);
  return *ed25519_from_seed(seed.view());
}

Result<Ed25519KeyPair> ed25519_from_seed(ByteView seed) {
  if (seed.size() != ED25519_SEED_LEN) return tl::unexpected(std::string("ed25519: seed must be 32 bytes"));
  ensure_sodium();
  Ed25519KeyPair kp{SecretBytes(crypto_sign_SECRETKEYBYTES), Bytes(ED25519_PUBLIC_LEN)};
  crypto_sign_seed_keypair(kp.public_key.data(), kp.secret.data(), seed.data());
  return kp;
}

Result<Bytes> ed25519_sign(ByteView secret, ByteView message) {
  ensure_sodium();
  SecretBytes expanded;
  if (secret.size() == ED25519_SEED_LEN) {
    auto kp = ed25519_from_seed(secret);
    expanded = std::move(kp->secret);
    secret = expanded.view();
  } else if (secret.size() != crypto_sign_SECRETKEYBYTES) {
    return tl::unexpected(std::string("ed25519: secret key must be 32 or 64 bytes"));
  }
  Bytes sig(ED25519_SIGNATURE_LEN);
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret.data());
  return sig;
}

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
  if (public_key.size() != ED25519_PUBLIC_LEN || signature.size() != ED25519_SIGNATURE_LEN) return false;
  ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

bool ed25519_point_decodes(ByteView encoded) {
  if (encoded.size() != ED25519_PUBLIC_LEN) return false;
  ensure_sodium();
  // Point addition decodes both operands and fails only when one is not on the curve.
  static const std::uint8_t identity[32] = {1};
  std::uint8_t sum[32];
  return crypto_core_ed25519_add(sum, encoded.data(), identity) == 0;
}

bool ed25519_scalar_is_canonical(ByteView scalar) {
  if (scalar.size() != crypto_core_ed25519_SCALARBYTES) return false;
  ensure_sodium();
  // Reduction modulo the order leaves exactly the scalars below it unchanged.
  std::uint8_t wide[crypto_core_ed25519_NONREDUCEDSCALARBYTES] = {};
  std::copy(scalar.begin(), scalar.end(), wide);
  std::uint8_t reduced[crypto_core_ed25519_SCALARBYTES];
  crypto_core_ed25519_scalar_reduce(reduced, wide);
  return std::equal(scalar.begin(), scalar.end(), reduced);
}

Result<Bytes> ed25519_public_to_x25519(ByteView ed_public) {
  if (ed_public.size() != ED25519_PUBLIC_LEN) return tl::unexpected(std::string("ed25519: public key must be 32 bytes"));
  ensure_sodium();
  Bytes out(X25519_LEN);
  if (crypto_sign_ed25519_pk_to_curve25519(out.data(), ed_public.data()) != 0)
    return tl::unexpected(std::string("ed25519: public key cannot be converted"));
  return out;
}

Result<SecretBytes> ed25519_secret_to_x25519(ByteView ed_secret) {
  ensure_sodium();
  SecretBytes expanded;
  if (ed_secret.size() == ED25519_SEED_LEN) {
    auto kp = ed25519_from_seed(ed_secret);
    expanded = std::move(kp->secret);
    ed_secret = expanded.view();
  } else if (ed_secret.size() != crypto_sign_SECRETKEYBYTES) {
    return tl::unexpected(std::string("ed25519: secret key must be 32 or 64 bytes"));
  }
  SecretBytes out(X25519_LEN);
  crypto_sign_ed25519_sk_to_curve25519(out.data(), ed_secret.data());
  return out;
}

}  // namespace primitives
