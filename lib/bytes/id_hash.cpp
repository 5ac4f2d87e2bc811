#include "bytes/id_hash.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

namespace util {

namespace {

struct Key {
  unsigned char bytes[crypto_shorthash_KEYBYTES];
  Key() {
    // The key must be random: a failed library start is not survivable here.
    if (sodium_init() < 0) std::abort();
    randombytes_buf(bytes, sizeof bytes);
  }
};

const Key& process_key() {
  static const Key key;
  return key;
}

}  // namespace

std::uint64_t seeded_hash(ByteView bytes) noexcept {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, bytes.data(), bytes.size(), process_key().bytes);
  std::uint64_t h;
  std::memcpy(&h, out, sizeof h);
  return h;
}

}  // namespace util
