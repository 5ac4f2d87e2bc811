#pragma once
// Looks for secrets left behind in freed memory. Including this header
// replaces the global operator new and delete of the test binary (include it
// from ONE file of a binary only): while a Watch is alive, every block handed
// back to operator delete is searched, before it is freed, for the watched
// byte pattern, and each block that still holds it is counted. A writer that
// grows a plain buffer around a secret leaves such blocks behind at every
// reallocation; one that writes into a wiping buffer leaves none.
#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "bytes/bytes.h"

namespace freed_memory {

inline constexpr std::size_t MAX_PATTERN = 256;
inline std::atomic<bool> watching{false};
inline std::atomic<int> blocks_with_pattern{0};
inline unsigned char pattern[MAX_PATTERN];
inline std::size_t pattern_len = 0;

inline void inspect(void* p) {
  if (p == nullptr || !watching.load(std::memory_order_relaxed)) return;
  const std::size_t n = malloc_usable_size(p);
  if (n >= pattern_len && ::memmem(p, n, pattern, pattern_len) != nullptr) ++blocks_with_pattern;
}

// Counts, from construction to destruction, the freed blocks that held
// `secret` (at most MAX_PATTERN bytes, copied into static storage so that the
// watch itself leaves no heap copy).
class Watch {
 public:
  explicit Watch(util::ByteView secret) {
    pattern_len = std::min(secret.size(), MAX_PATTERN);
    std::copy_n(secret.begin(), pattern_len, pattern);
    blocks_with_pattern = 0;
    watching = true;
  }
  ~Watch() { stop(); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  void stop() { watching = false; }
  int blocks() const { return blocks_with_pattern.load(); }
};

}  // namespace freed_memory

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void operator delete(void* p) noexcept {
  freed_memory::inspect(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
