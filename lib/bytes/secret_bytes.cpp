#include "bytes/secret_bytes.h"

#include <sodium.h>

namespace util {

void secure_wipe(void* p, std::size_t n) {
  if (p != nullptr && n != 0) sodium_memzero(p, n);
}

}  // namespace util
